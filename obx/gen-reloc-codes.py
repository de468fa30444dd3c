#!/usr/bin/env python3
"""Writes obx/reloc-codes.inc: the generic relocation codes and their names.

The numbering of obx_reloc_code_real is fixed from 0 to 1755, and the name
table is indexed by code, so both come from this one list. Only the codes
some part of the library, the assembler or a back end uses get a name here;
every other number keeps its place under a placeholder name that says it is
unassigned. Run it from anywhere: python3 obx/gen-reloc-codes.py
"""

import os
import sys

LAST_CODE = 1755

# (number, enumerator). The first and the last code have texts of their own.
CODES = [
    (0, "OBX_RELOC_UNINITIALIZED"),
    (1, "OBX_RELOC_64"),
    (2, "OBX_RELOC_32"),
    (3, "OBX_RELOC_26"),
    (4, "OBX_RELOC_24"),
    (5, "OBX_RELOC_16"),
    (6, "OBX_RELOC_14"),
    (7, "OBX_RELOC_8"),
    (8, "OBX_RELOC_64_PCREL"),
    (9, "OBX_RELOC_32_PCREL"),
    (10, "OBX_RELOC_24_PCREL"),
    (11, "OBX_RELOC_16_PCREL"),
    (12, "OBX_RELOC_12_PCREL"),
    (13, "OBX_RELOC_8_PCREL"),
    (15, "OBX_RELOC_RVA"),
    (19, "OBX_RELOC_16_GOTOFF"),
    (20, "OBX_RELOC_LO16_GOTOFF"),
    (21, "OBX_RELOC_HI16_GOTOFF"),
    (22, "OBX_RELOC_HI16_S_GOTOFF"),
    (25, "OBX_RELOC_32_PLT_PCREL"),
    (26, "OBX_RELOC_24_PLT_PCREL"),
    (30, "OBX_RELOC_32_PLTOFF"),
    (32, "OBX_RELOC_LO16_PLTOFF"),
    (33, "OBX_RELOC_HI16_PLTOFF"),
    (34, "OBX_RELOC_HI16_S_PLTOFF"),
    (55, "OBX_RELOC_16_BASEREL"),
    (56, "OBX_RELOC_LO16_BASEREL"),
    (57, "OBX_RELOC_HI16_BASEREL"),
    (58, "OBX_RELOC_HI16_S_BASEREL"),
    (67, "OBX_RELOC_GPREL16"),
    (68, "OBX_RELOC_GPREL32"),
    (70, "OBX_RELOC_NONE"),
    (195, "OBX_RELOC_HI16"),
    (196, "OBX_RELOC_HI16_S"),
    (197, "OBX_RELOC_LO16"),
    (198, "OBX_RELOC_HI16_PCREL"),
    (199, "OBX_RELOC_HI16_S_PCREL"),
    (200, "OBX_RELOC_LO16_PCREL"),
    (411, "OBX_RELOC_PPC_B26"),
    (412, "OBX_RELOC_PPC_BA26"),
    (413, "OBX_RELOC_PPC_TOC16"),
    (414, "OBX_RELOC_PPC_B16"),
    (415, "OBX_RELOC_PPC_B16_BRTAKEN"),
    (416, "OBX_RELOC_PPC_B16_BRNTAKEN"),
    (417, "OBX_RELOC_PPC_BA16"),
    (418, "OBX_RELOC_PPC_BA16_BRTAKEN"),
    (419, "OBX_RELOC_PPC_BA16_BRNTAKEN"),
    (420, "OBX_RELOC_PPC_COPY"),
    (421, "OBX_RELOC_PPC_GLOB_DAT"),
    (424, "OBX_RELOC_PPC_LOCAL24PC"),
    (425, "OBX_RELOC_PPC_EMB_NADDR32"),
    (426, "OBX_RELOC_PPC_EMB_NADDR16"),
    (427, "OBX_RELOC_PPC_EMB_NADDR16_LO"),
    (428, "OBX_RELOC_PPC_EMB_NADDR16_HI"),
    (429, "OBX_RELOC_PPC_EMB_NADDR16_HA"),
    (430, "OBX_RELOC_PPC_EMB_SDAI16"),
    (431, "OBX_RELOC_PPC_EMB_SDA2I16"),
    (432, "OBX_RELOC_PPC_EMB_SDA2REL"),
    (433, "OBX_RELOC_PPC_EMB_SDA21"),
    (434, "OBX_RELOC_PPC_EMB_MRKREF"),
    (435, "OBX_RELOC_PPC_EMB_RELSEC16"),
    (436, "OBX_RELOC_PPC_EMB_RELST_LO"),
    (437, "OBX_RELOC_PPC_EMB_RELST_HI"),
    (438, "OBX_RELOC_PPC_EMB_RELST_HA"),
    (439, "OBX_RELOC_PPC_EMB_BIT_FLD"),
    (440, "OBX_RELOC_PPC_EMB_RELSDA"),
    (441, "OBX_RELOC_PPC_MORPHOS_DREL"),
    (442, "OBX_RELOC_PPC_MORPHOS_DREL_LO"),
    (443, "OBX_RELOC_PPC_MORPHOS_DREL_HI"),
    (444, "OBX_RELOC_PPC_MORPHOS_DREL_HA"),
    (445, "OBX_RELOC_PPC_VLE_REL8"),
    (446, "OBX_RELOC_PPC_VLE_REL15"),
    (447, "OBX_RELOC_PPC_VLE_REL24"),
    (448, "OBX_RELOC_PPC_VLE_LO16A"),
    (449, "OBX_RELOC_PPC_VLE_LO16D"),
    (450, "OBX_RELOC_PPC_VLE_HI16A"),
    (451, "OBX_RELOC_PPC_VLE_HI16D"),
    (452, "OBX_RELOC_PPC_VLE_HA16A"),
    (453, "OBX_RELOC_PPC_VLE_HA16D"),
    (454, "OBX_RELOC_PPC_VLE_SDA21"),
    (455, "OBX_RELOC_PPC_VLE_SDA21_LO"),
    (456, "OBX_RELOC_PPC_VLE_SDAREL_LO16A"),
    (457, "OBX_RELOC_PPC_VLE_SDAREL_LO16D"),
    (458, "OBX_RELOC_PPC_VLE_SDAREL_HI16A"),
    (459, "OBX_RELOC_PPC_VLE_SDAREL_HI16D"),
    (460, "OBX_RELOC_PPC_VLE_SDAREL_HA16A"),
    (461, "OBX_RELOC_PPC_VLE_SDAREL_HA16D"),
    # 462-473 are one block that the 32-bit back ends refuse; the assembler
    # walks parts of it as ranges, so the order inside it matters.
    (462, "OBX_RELOC_PPC64_HIGHER"),
    (463, "OBX_RELOC_PPC64_HIGHER_S"),
    (464, "OBX_RELOC_PPC64_HIGHEST"),
    (465, "OBX_RELOC_PPC64_HIGHEST_S"),
    (466, "OBX_RELOC_PPC64_TOC16_LO"),
    (467, "OBX_RELOC_PPC64_TOC16_HI"),
    (468, "OBX_RELOC_PPC64_TOC16_HA"),
    (469, "OBX_RELOC_PPC64_TOC"),
    (470, "OBX_RELOC_PPC64_PLTGOT16"),
    (471, "OBX_RELOC_PPC64_PLTGOT16_LO"),
    (472, "OBX_RELOC_PPC64_PLTGOT16_HI"),
    (473, "OBX_RELOC_PPC64_PLTGOT16_HA"),
    (474, "OBX_RELOC_PPC64_ADDR16_DS"),
    (475, "OBX_RELOC_PPC64_ADDR16_LO_DS"),
    (476, "OBX_RELOC_PPC64_GOT16_DS"),
    (477, "OBX_RELOC_PPC64_GOT16_LO_DS"),
    (478, "OBX_RELOC_PPC64_PLT16_LO_DS"),
    (479, "OBX_RELOC_PPC64_SECTOFF_DS"),
    (480, "OBX_RELOC_PPC64_SECTOFF_LO_DS"),
    (481, "OBX_RELOC_PPC64_TOC16_DS"),
    (482, "OBX_RELOC_PPC64_TOC16_LO_DS"),
    (483, "OBX_RELOC_PPC64_PLTGOT16_DS"),
    (484, "OBX_RELOC_PPC64_PLTGOT16_LO_DS"),
    # 485-526: the thread-local codes, also walked as one range.
    (485, "OBX_RELOC_PPC_TLS"),
    (486, "OBX_RELOC_PPC_TLSGD"),
    (487, "OBX_RELOC_PPC_TLSLD"),
    (488, "OBX_RELOC_PPC_DTPMOD"),
    (489, "OBX_RELOC_PPC_TPREL16"),
    (490, "OBX_RELOC_PPC_TPREL16_LO"),
    (491, "OBX_RELOC_PPC_TPREL16_HI"),
    (492, "OBX_RELOC_PPC_TPREL16_HA"),
    (493, "OBX_RELOC_PPC_TPREL"),
    (494, "OBX_RELOC_PPC_DTPREL16"),
    (495, "OBX_RELOC_PPC_DTPREL16_LO"),
    (496, "OBX_RELOC_PPC_DTPREL16_HI"),
    (497, "OBX_RELOC_PPC_DTPREL16_HA"),
    (498, "OBX_RELOC_PPC_DTPREL"),
    (499, "OBX_RELOC_PPC_GOT_TLSGD16"),
    (500, "OBX_RELOC_PPC_GOT_TLSGD16_LO"),
    (501, "OBX_RELOC_PPC_GOT_TLSGD16_HI"),
    (502, "OBX_RELOC_PPC_GOT_TLSGD16_HA"),
    (503, "OBX_RELOC_PPC_GOT_TLSLD16"),
    (504, "OBX_RELOC_PPC_GOT_TLSLD16_LO"),
    (505, "OBX_RELOC_PPC_GOT_TLSLD16_HI"),
    (506, "OBX_RELOC_PPC_GOT_TLSLD16_HA"),
    (507, "OBX_RELOC_PPC_GOT_TPREL16"),
    (508, "OBX_RELOC_PPC_GOT_TPREL16_LO"),
    (509, "OBX_RELOC_PPC_GOT_TPREL16_HI"),
    (510, "OBX_RELOC_PPC_GOT_TPREL16_HA"),
    (511, "OBX_RELOC_PPC_GOT_DTPREL16"),
    (512, "OBX_RELOC_PPC_GOT_DTPREL16_LO"),
    (513, "OBX_RELOC_PPC_GOT_DTPREL16_HI"),
    (514, "OBX_RELOC_PPC_GOT_DTPREL16_HA"),
    (515, "OBX_RELOC_PPC64_TPREL16_DS"),
    (516, "OBX_RELOC_PPC64_TPREL16_LO_DS"),
    (517, "OBX_RELOC_PPC64_TPREL16_HIGHER"),
    (518, "OBX_RELOC_PPC64_TPREL16_HIGHERA"),
    (519, "OBX_RELOC_PPC64_TPREL16_HIGHEST"),
    (520, "OBX_RELOC_PPC64_TPREL16_HIGHESTA"),
    (521, "OBX_RELOC_PPC64_DTPREL16_DS"),
    (522, "OBX_RELOC_PPC64_DTPREL16_LO_DS"),
    (523, "OBX_RELOC_PPC64_DTPREL16_HIGHER"),
    (524, "OBX_RELOC_PPC64_DTPREL16_HIGHERA"),
    (525, "OBX_RELOC_PPC64_DTPREL16_HIGHEST"),
    (526, "OBX_RELOC_PPC64_DTPREL16_HIGHESTA"),
    (527, "OBX_RELOC_PPC_AMIGAOS_BREL"),
    (528, "OBX_RELOC_PPC_AMIGAOS_BREL_LO"),
    (529, "OBX_RELOC_PPC_AMIGAOS_BREL_HI"),
    (530, "OBX_RELOC_PPC_AMIGAOS_BREL_HA"),
    (532, "OBX_RELOC_CTOR"),
    (1129, "OBX_RELOC_VTABLE_INHERIT"),
    (1130, "OBX_RELOC_VTABLE_ENTRY"),
    (LAST_CODE, "OBX_RELOC_UNUSED"),
]

TEXTS = {
    0: "@@uninitialized@@",
    LAST_CODE: "@@overflow: OBX_RELOC_UNUSED@@",
}


def placeholder(number):
    return "OBX_RELOC_UNASSIGNED_%d" % number


def rows():
    named = {}
    for number, ident in CODES:
        if number in named or not 0 <= number <= LAST_CODE:
            sys.exit("code %d given twice or out of range" % number)
        named[number] = ident
    if len(set(named.values())) != len(named):
        sys.exit("an enumerator is given twice")
    for number in range(LAST_CODE + 1):
        ident = named.get(number, placeholder(number))
        yield number, ident, TEXTS.get(number, ident)


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reloc-codes.inc")
    with open(out, "w", encoding="ascii") as f:
        f.write("// Generated by obx/gen-reloc-codes.py; edit the list there.\n")
        f.write("// OBX_RELOC_CODE(number, enumerator, name-table text), every number\n")
        f.write("// from 0 to %d once, in order.\n" % LAST_CODE)
        for number, ident, text in rows():
            f.write('OBX_RELOC_CODE(%d, %s, "%s")\n' % (number, ident, text))


if __name__ == "__main__":
    main()
