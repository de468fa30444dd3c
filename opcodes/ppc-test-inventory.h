// The instruction inventory the opcode tables must hold, for the tests: for
// each primary opcode of the main table and each segment of the VLE table, the
// distinct mnemonics in order of first appearance.  A suffix in brackets
// stands for the mnemonics formed by appending each of its characters
// ("bdnz[+-]" is bdnz, bdnz+, bdnz-; see ppc_test::expand).

#ifndef OPCODES_PPC_TEST_INVENTORY_H
#define OPCODES_PPC_TEST_INVENTORY_H

namespace ppc_test {

// Holds the expected mnemonics of the two opcode tables as constant data, written separately from
// the tables so that a test can compare the two. Each entry pairs a group number with one string
// of names separated by spaces, and some names carry a bracketed suffix that has to be expanded
// before comparing. The main array is grouped by primary opcode and the other by VLE segment, so a
// number means something different in each and a lookup must keep the arrays apart. Order within a
// string matters, since it records where a mnemonic first appears in its table.
struct group_inventory {
  // For the main table this is the top six bits of the 32-bit opcode: lwz is 0x80000000, and
  // 0x80000000 >> 26 = 32. For the VLE table it is the top five bits of the first halfword,
  // whatever the length of the instruction. A 2-byte row such as se_li, 0x4800, gives 0x4800 >> 11
  // = 9, and a 4-byte row such as e_lis, 0x7000e000, gives 0x7000e000 >> 27 = 14. Shifting a
  // 2-byte opcode by 27 would put it in segment 0, so the length must be known first.
  unsigned key;  // primary opcode, or VLE segment
  // Long lists are split into adjacent literals that the compiler joins without adding anything,
  // so each piece but the last must end in a space; without it the last name of one line and the
  // first of the next would merge into one word. The bare name counts as well as the suffixed
  // ones: "add[.]" means add and add. with the dot. Expansion can give a name that is also written
  // out: "bdnz- bdnz+ bdnz[+-]" yields bdnz- and bdnz+ twice, so the number of expanded words is
  // not the number of different mnemonics.
  const char* names;
};

// Keys rise from 0 to 63, with no entry for 1, 5 and 6. A mnemonic with several rows under one
// primary opcode is named once, at its first row: sync, mfcr and eieio each have more than one row
// but appear once under 31. Aliases are listed beside the basic name, and the more specific one
// may lead, as li does before addi under 14, where li is the same pattern with RA fixed at 0. A
// new mnemonic in the table therefore has to be added here under its own opcode and at the
// matching place, not at the end of the string.
inline constexpr group_inventory main_inventory[] = {
    {0, "attn"},
    {2, "tdlgti tdllti tdeqi tdlgei tdlnli tdllei tdlngi tdgti tdgei tdnli tdlti tdlei tdngi "
     "tdnei tdi"},
    {3, "twlgti tlgti twllti tllti tweqi teqi twlgei tlgei twlnli tlnli twllei tllei twlngi "
     "tlngi twgti tgti twgei tgei twnli tnli twlti tlti twlei tlei twngi tngi twnei tnei twi "
     "ti"},
    {4, "ps_cmpu0 vaddubm vmaxub vrlb vcmpequb[.] vmuloub vaddfp psq_lx vmrghb psq_stx vpkuhum "
     "mulhhwu[.] ps_sum0[.] ps_sum1[.] ps_muls0[.] machhwu[.] ps_muls1[.] ps_madds0[.] "
     "ps_madds1[.] vmhaddshs vmhraddshs vmladduhm ps_div[.] vmsumubm vmsummbm vmsumuhm "
     "vmsumuhs ps_sub[.] vmsumshm vmsumshs ps_add[.] vsel vperm vsldoi ps_sel[.] vmaddfp "
     "vnmsubfp ps_res[.] ps_mul[.] ps_rsqrte[.] ps_msub[.] ps_madd[.] ps_nmsub[.] ps_nmadd[.] "
     "ps_cmpo0 vadduhm vmaxuh vrlh vcmpequh[.] vmulouh vsubfp psq_lux vmrghh psq_stux vpkuwum "
     "ps_neg[.] mulhhw[.] machhw[.] nmachhw[.] ps_cmpu1 vadduwm vmaxuw vrlw vcmpequw[.] "
     "vmrghw vpkuhus ps_mr[.] machhwsu[.] ps_cmpo1 vcmpeqfp[.] vpkuwus machhws[.] nmachhws[.] "
     "vmaxsb vslb vmulosb vrefp vmrglb vpkshus ps_nabs[.] mulchwu[.] macchwu[.] vmaxsh vslh "
     "vmulosh vrsqrtefp vmrglh vpkswus mulchw[.] macchw[.] nmacchw[.] vaddcuw vmaxsw vslw "
     "vexptefp vmrglw vpkshss macchwsu[.] vsl vcmpgefp[.] vlogefp vpkswss macchws[.] "
     "nmacchws[.] evaddw vaddubs evaddiw vminub evsubfw evsubw vsrb evsubifw evsubiw "
     "vcmpgtub[.] evabs vmuleub evneg evextsb vrfin evextsh evrndw vspltb evcntlzw evcntlsw "
     "vupkhsb brinc ps_abs[.] evand evandc evxor evmr evor evnor evnot get eveqv evorc evnand "
     "evsrwu evsrws evsrwiu evsrwis evslw evslwi evrlw evsplati evrlwi evsplatfi evmergehi "
     "evmergelo evmergehilo evmergelohi evcmpgtu evcmpgts evcmpltu evcmplts evcmpeq cget "
     "vadduhs vminuh vsrh vcmpgtuh[.] vmuleuh vrfiz vsplth vupkhsh nget evsel ncget evfsadd "
     "vadduws evfssub vminuw evfsabs vsrw evfsnabs evfsneg vcmpgtuw[.] evfsmul evfsdiv vrfip "
     "evfscmpgt vspltw evfscmplt evfscmpeq vupklsb evfscfui evfscfsi evfscfuf evfscfsf "
     "evfsctui evfsctsi evfsctuf evfsctsf evfsctuiz put evfsctsiz evfststgt evfststlt "
     "evfststeq cput efsadd efssub efsabs vsr efsnabs efsneg vcmpgtfp[.] efsmul efsdiv vrfim "
     "efscmpgt efscmplt efscmpeq vupklsh efscfd efscfui efscfsi efscfuf efscfsf efsctui "
     "efsctsi efsctuf efsctsf efsctuiz nput efsctsiz efststgt efststlt efststeq efdadd efdsub "
     "efdcfuid efdcfsid efdabs efdnabs efdneg efdmul efddiv efdctuidz efdctsidz efdcmpgt "
     "efdcmplt efdcmpeq efdcfs efdcfui efdcfsi efdcfuf efdcfsf efdctui efdctsi efdctuf "
     "efdctsf efdctuiz ncput efdctsiz efdtstgt efdtstlt efdtsteq evlddx vaddsbs evldd evldwx "
     "vminsb evldw evldhx vsrab evldh vcmpgtsb[.] evlhhesplatx vmulesb evlhhesplat vcfux "
     "vcuxwfp evlhhousplatx vspltisb evlhhousplat evlhhossplatx vpkpx evlhhossplat mullhwu[.] "
     "evlwhex evlwhe evlwhoux evlwhou evlwhosx evlwhos maclhwu[.] evlwwsplatx evlwwsplat "
     "evlwhsplatx evlwhsplat evstddx evstdd evstdwx evstdw evstdhx evstdh evstwhex evstwhe "
     "evstwhox evstwho evstwwex evstwwe evstwwox evstwwo vaddshs vminsh vsrah vcmpgtsh[.] "
     "vmulesh vcfsx vcsxwfp vspltish vupkhpx mullhw[.] maclhw[.] nmaclhw[.] vaddsws vminsw "
     "vsraw vcmpgtsw[.] vctuxs vcfpuxws vspltisw maclhwsu[.] vcmpbfp[.] vctsxs vcfpsxws "
     "vupklpx maclhws[.] nmaclhws[.] vsububm vavgub vabsdub evmhessf vand udi0fcm. udi0fcm[.] "
     "evmhossf evmheumi evmhesmi vmaxfp evmhesmf evmhoumi vslo evmhosmi evmhosmf machhwuo[.] "
     "ps_merge00[.] evmhessfa evmhossfa evmheumia evmhesmia evmhesmfa evmhoumia evmhosmia "
     "evmhosmfa vsubuhm vavguh vabsduh vandc udi1fcm. udi1fcm[.] evmwhssf evmwlumi vminfp "
     "evmwhumi vsro evmwhsmi evmwhsmf evmwssf machhwo[.] evmwumi evmwsmi evmwsmf nmachhwo[.] "
     "ps_merge01[.] evmwhssfa evmwlumia evmwhumia evmwhsmia evmwhsmfa evmwssfa evmwumia "
     "evmwsmia evmwsmfa vsubuwm vavguw vabsduw vmr vor udi2fcm. udi2fcm[.] machhwsuo[.] "
     "ps_merge10[.] evaddusiaaw evaddssiaaw evsubfusiaaw evsubfssiaaw evmra vxor evdivws "
     "udi3fcm. udi3fcm[.] evdivwu evaddumiaaw evaddsmiaaw evsubfumiaaw evsubfsmiaaw "
     "machhwso[.] nmachhwso[.] ps_merge11[.] evmheusiaaw evmhessiaaw vavgsb evmhessfaaw "
     "evmhousiaaw vnot vnor evmhossiaaw udi4fcm. udi4fcm[.] evmhossfaaw evmheumiaaw "
     "evmhesmiaaw evmhesmfaaw evmhoumiaaw evmhosmiaaw evmhosmfaaw macchwuo[.] evmhegumiaa "
     "evmhegsmiaa evmhegsmfaa evmhogumiaa evmhogsmiaa evmhogsmfaa evmwlusiaaw evmwlssiaaw "
     "vavgsh udi5fcm. udi5fcm[.] evmwlumiaaw evmwlsmiaaw evmwssfaa macchwo[.] evmwumiaa "
     "evmwsmiaa evmwsmfaa nmacchwo[.] evmheusianw vsubcuw evmhessianw vavgsw evmhessfanw "
     "evmhousianw evmhossianw udi6fcm. udi6fcm[.] evmhossfanw evmheumianw evmhesmianw "
     "evmhesmfanw evmhoumianw evmhosmianw evmhosmfanw macchwsuo[.] evmhegumian evmhegsmian "
     "evmhegsmfan evmhogumian evmhogsmian evmhogsmfan evmwlusianw evmwlssianw udi7fcm. "
     "udi7fcm[.] evmwlumianw evmwlsmianw evmwssfan macchwso[.] evmwumian evmwsmian evmwsmfan "
     "nmacchwso[.] vsububs mfvscr udi8fcm. udi8fcm[.] vsum4ubs vsubuhs mtvscr vsum4shs "
     "udi9fcm. udi9fcm[.] vsubuws udi10fcm. udi10fcm[.] vsum2sws udi11fcm. udi11fcm[.] "
     "vsubsbs udi12fcm. udi12fcm[.] vsum4sbs maclhwuo[.] vsubshs udi13fcm. udi13fcm[.] "
     "maclhwo[.] nmaclhwo[.] vsubsws udi14fcm. udi14fcm[.] vsumsws maclhwsuo[.] udi15fcm. "
     "udi15fcm[.] maclhwso[.] nmaclhwso[.] dcbz_l"},
    {7, "mulli muli"},
    {8, "subfic sfi"},
    {9, "dozi"},
    {10, "cmplwi cmpldi cmpli"},
    {11, "cmpwi cmpdi cmpi"},
    {12, "addic ai subic"},
    {13, "addic. ai. subic."},
    {14, "li lil addi cal subi la"},
    {15, "lis liu addis cau subis"},
    {16, "bdnz- bdnz+ bdnz[+-] bdn bdnzl- bdnzl+ bdnzl[+-] bdnl bdnza- bdnza+ bdnza[+-] bdna "
     "bdnzla- bdnzla+ bdnzla[+-] bdnla bdz- bdz+ bdz[+-] bdzl- bdzl+ bdzl[+-] bdza- bdza+ "
     "bdza[+-] bdzla- bdzla+ bdzla[+-] bge- bge+ bge[+-] bnl- bnl+ bnl[+-] bgel- bgel+ "
     "bgel[+-] bnll- bnll+ bnll[+-] bgea- bgea+ bgea[+-] bnla- bnla+ bnla[+-] bgela- bgela+ "
     "bgela[+-] bnlla- bnlla+ bnlla[+-] ble- ble+ ble[+-] bng- bng+ bng[+-] blel- blel+ "
     "blel[+-] bngl- bngl+ bngl[+-] blea- blea+ blea[+-] bnga- bnga+ bnga[+-] blela- blela+ "
     "blela[+-] bngla- bngla+ bngla[+-] bne- bne+ bne[+-] bnel- bnel+ bnel[+-] bnea- bnea+ "
     "bnea[+-] bnela- bnela+ bnela[+-] bns- bns+ bns[+-] bnu- bnu+ bnu[+-] bnsl- bnsl+ "
     "bnsl[+-] bnul- bnul+ bnul[+-] bnsa- bnsa+ bnsa[+-] bnua- bnua+ bnua[+-] bnsla- bnsla+ "
     "bnsla[+-] bnula- bnula+ bnula[+-] blt- blt+ blt[+-] bltl- bltl+ bltl[+-] blta- blta+ "
     "blta[+-] bltla- bltla+ bltla[+-] bgt- bgt+ bgt[+-] bgtl- bgtl+ bgtl[+-] bgta- bgta+ "
     "bgta[+-] bgtla- bgtla+ bgtla[+-] beq- beq+ beq[+-] beql- beql+ beql[+-] beqa- beqa+ "
     "beqa[+-] beqla- beqla+ beqla[+-] bso- bso+ bso[+-] bun- bun+ bun[+-] bsol- bsol+ "
     "bsol[+-] bunl- bunl+ bunl[+-] bsoa- bsoa+ bsoa[+-] buna- buna+ buna[+-] bsola- bsola+ "
     "bsola[+-] bunla- bunla+ bunla[+-] bdnzf- bdnzf+ bdnzf[+-] bdnzfl- bdnzfl+ bdnzfl[+-] "
     "bdnzfa- bdnzfa+ bdnzfa[+-] bdnzfla- bdnzfla+ bdnzfla[+-] bdzf- bdzf+ bdzf[+-] bdzfl- "
     "bdzfl+ bdzfl[+-] bdzfa- bdzfa+ bdzfa[+-] bdzfla- bdzfla+ bdzfla[+-] bf- bf+ bf[+-] bbf "
     "bfl- bfl+ bfl[+-] bbfl bfa- bfa+ bfa[+-] bbfa bfla- bfla+ bfla[+-] bbfla bdnzt- bdnzt+ "
     "bdnzt[+-] bdnztl- bdnztl+ bdnztl[+-] bdnzta- bdnzta+ bdnzta[+-] bdnztla- bdnztla+ "
     "bdnztla[+-] bdzt- bdzt+ bdzt[+-] bdztl- bdztl+ bdztl[+-] bdzta- bdzta+ bdzta[+-] "
     "bdztla- bdztla+ bdztla[+-] bt- bt+ bt[+-] bbt btl- btl+ btl[+-] bbtl bta- bta+ bta[+-] "
     "bbta btla- btla+ btla[+-] bbtla bc- bc+ bc[+-] bcl- bcl+ bcl[+-] bca- bca+ bca[+-] "
     "bcla- bcla+ bcla[+-]"},
    {17, "svc svcl sc svca svcla"},
    {18, "b bl ba bla"},
    {19, "mcrf bdnzlr[+-] bdnzlrl[+-] bdzlr[+-] bdzlrl[+-] blr br blrl brl bgelr[+-] bger "
     "bnllr[+-] bnlr bgelrl[+-] bgerl bnllrl[+-] bnlrl blelr[+-] bler bnglr[+-] bngr "
     "blelrl[+-] blerl bnglrl[+-] bngrl bnelr[+-] bner bnelrl[+-] bnerl bnslr[+-] bnsr "
     "bnulr[+-] bnslrl[+-] bnsrl bnulrl[+-] bltlr[+-] bltr bltlrl[+-] bltrl bgtlr[+-] bgtr "
     "bgtlrl[+-] bgtrl beqlr[+-] beqr beqlrl[+-] beqrl bsolr[+-] bsor bunlr[+-] bsolrl[+-] "
     "bsorl bunlrl[+-] bdnzflr[+-] bdnzflrl[+-] bdzflr[+-] bdzflrl[+-] bflr[+-] bbfr "
     "bflrl[+-] bbfrl bdnztlr[+-] bdnztlrl[+-] bdztlr[+-] bdztlrl[+-] btlr[+-] bbtr btlrl[+-] "
     "bbtrl bclr- bclrl- bclr+ bclrl+ bclr[+-] bcr bclrl[+-] bcrl rfid crnot crnor rfmci rfdi "
     "rfi rfci rfsvc rfgi crandc isync ics crclr crxor dnh crnand crand hrfid crset creqv "
     "doze crorc nap crmove cror sleep rvwinkle bctr bctrl bgectr[+-] bnlctr[+-] bgectrl[+-] "
     "bnlctrl[+-] blectr[+-] bngctr[+-] blectrl[+-] bngctrl[+-] bnectr[+-] bnectrl[+-] "
     "bnsctr[+-] bnuctr[+-] bnsctrl[+-] bnuctrl[+-] bltctr[+-] bltctrl[+-] bgtctr[+-] "
     "bgtctrl[+-] beqctr[+-] beqctrl[+-] bsoctr[+-] bunctr[+-] bsoctrl[+-] bunctrl[+-] "
     "bfctr[+-] bfctrl[+-] btctr[+-] btctrl[+-] bcctr- bcctrl- bcctr+ bcctrl+ bcctr[+-] bcc "
     "bcctrl[+-] bccl"},
    {20, "rlwimi[.] rlimi[.]"},
    {21, "rotlwi[.] clrlwi[.] rlwinm[.] rlinm[.]"},
    {22, "rlmi[.]"},
    {23, "rotlw[.] rlwnm[.] rlnm[.]"},
    {24, "nop ori oril"},
    {25, "oris oriu"},
    {26, "xnop xori xoril"},
    {27, "xoris xoriu"},
    {28, "andi. andil."},
    {29, "andis. andiu."},
    {30, "rotldi[.] clrldi[.] rldicl[.] rldicr[.] rldic[.] rldimi[.] rotld[.] rldcl[.] rldcr[.]"},
    {31, "cmpw cmpd cmp twlgt tlgt twllt tllt tweq teq twlge tlge twlnl tlnl twlle tlle twlng "
     "tlng twgt tgt twge tge twnl tnl twlt tlt twle tle twng tng twne tne trap tw t lvsl "
     "lvebx lbfcmx subfc[.] sf[.] subc[.] mulhdu[.] addc[.] a[.] mulhwu[.] isellt tlbilxlpid "
     "tlbilxpid tlbilxva tlbilx mfcr mfocrf lwarx ldx icbt lwzx lx slw[.] sl[.] cntlzw[.] "
     "cntlz[.] sld[.] and[.] maskg[.] ldepx lwepx cmplw cmpld cmpl lvsr lvehx lhfcmx mviwsplt "
     "iselgt lvewx addg6s iseleq isel subf[.] sub[.] eratilx lbarx ldux dcbst lwzux lux "
     "cntlzd[.] andc[.] waitrsv waitimpl wait dcbstep tdlgt tdllt tdeq tdlge tdlnl tdlle "
     "tdlng tdgt tdge tdnl tdlt tdle tdng tdne td lwfcmx mulhd[.] mulhw[.] dlmzb[.] mtsrd "
     "mfmsr ldarx dcbfl dcbf lbzx lbepx dni lvx lqfcmx neg[.] mul[.] mvidsplt mtsrdin lharx "
     "clf lbzux popcntb not[.] nor[.] dcbfep wrtee dcbtstls stvebx stbfcmx subfe[.] sfe[.] "
     "adde[.] ae[.] dcbtstlse mtcr mtcrf mtocrf mtmsr eratsx[.] stdx stwcx. stwx stx slq[.] "
     "sle[.] prtyw stdepx stwepx wrteei dcbtls stvehx sthfcmx dcbtlse mtmsrd eratre stdux "
     "wchkall stwux stux sliq[.] prtyd icblq. stvewx stwfcmx subfze[.] sfze[.] addze[.] "
     "aze[.] msgsnd mtsr eratwe ldawx. stdcx. stbx sllq[.] sleq[.] stbepx icblc stvx stqfcmx "
     "subfme[.] sfme[.] mulld[.] addme[.] ame[.] mullw[.] muls[.] icblce msgclr mtsrin mtsri "
     "dcbtstt dcbtst stbux slliq[.] bpermd dcbtstep mfdcrx[.] lvexbx lvepxl ldfcmx doz[.] "
     "add[.] cax[.] ehpriv tlbiel mfapidi lscbx[.] dcbtt dcbt lhzx cdtbcd eqv[.] lhepx "
     "mfdcrux lvexhx lvepx tlbie tlbi eciwx lhzux cbcdtd xor[.] dcbtep mfexisr mfexier mfbr0 "
     "mfbr1 mfbr2 mfbr3 mfbr4 mfbr5 mfbr6 mfbr7 mfbear mfbesr mfiocr mfdmacr0 mfdmact0 "
     "mfdmada0 mfdmasa0 mfdmacc0 mfdmacr1 mfdmact1 mfdmada1 mfdmasa1 mfdmacc1 mfdmacr2 "
     "mfdmact2 mfdmada2 mfdmasa2 mfdmacc2 mfdmacr3 mfdmact3 mfdmada3 mfdmasa3 mfdmacc3 "
     "mfdmasr mfdcr[.] lvexwx dcread div[.] lxvdsx mfpmr mftmr mfmq mfxer mfrtcu mfrtcl mfdec "
     "mflr mfctr mftid mfdsisr mfdar mfsdr0 mfsdr1 mfsrr0 mfsrr1 mfcfar mfpid mfcsrr0 mfcsrr1 "
     "mfdear mfesr mfivpr mfcmpa mfcmpb mfcmpc mfcmpd mficr mfder mfcounta mfcountb mfcmpe "
     "mfcmpf mfcmpg mfcmph mflctrl1 mflctrl2 mfictrl mfbar mfvrsave mfusprg0 mfsprg mfsprg4 "
     "mfsprg5 mfsprg6 mfsprg7 mftb mftbl mftbu mfsprg0 mfsprg1 mfsprg2 mfsprg3 mfasr mfear "
     "mfpir mfpvr mfdbsr mfdbcr0 mfdbcr1 mfdbcr2 mfiac1 mfiac2 mfiac3 mfiac4 mfdac1 mfdac2 "
     "mfdvc1 mfdvc2 mftsr mftcr mfivor0 mfivor1 mfivor2 mfivor3 mfivor4 mfivor5 mfivor6 "
     "mfivor7 mfivor8 mfivor9 mfivor10 mfivor11 mfivor12 mfivor13 mfivor14 mfivor15 mfspefscr "
     "mfbbear mfbbtar mfivor32 mfibatu mfivor33 mfibatl mfivor34 mfivor35 mfdbatu mfdbatl "
     "mfic_cst mfic_adr mfic_dat mfdc_cst mfdc_adr mfdc_dat mfmcsrr0 mfmcsrr1 mfmcsr mfmcar "
     "mfdpdr mfdpir mfimmr mfmi_ctr mfmi_ap mfmi_epn mfmi_twc mfmi_rpn mfmd_ctr mfm_casid "
     "mfmd_ap mfmd_epn mfmd_twb mfmd_twc mfmd_rpn mfm_tw mfmi_dbcam mfmi_dbram0 mfmi_dbram1 "
     "mfmd_dbcam mfmd_dbram0 mfmd_dbram1 mfivndx mfdvndx mfivlim mfdvlim mfclcsr mfccr1 mfppr "
     "mfppr32 mfrstcfg mfdcdbtrl mfdcdbtrh mficdbtr mfummcr0 mfupmc1 mfupmc2 mfusia mfummcr1 "
     "mfupmc3 mfupmc4 mfzpr mfmmucr mfccr0 mfmmcr0 mfpmc1 mfsgr mfdcwr mfpmc2 mfsia mfsler "
     "mfmmcr1 mfsu0r mfpmc3 mfpmc4 mficdbdr mfevpr mfcdbcr mfpit mftbhi mftblo mfsrr2 mfsrr3 "
     "mfdbdr mfl2cr mfdccr mficcr mfictc mfpbl1 mfthrm1 mfpbu1 mfthrm2 mfpbl2 mfthrm3 mfpbu2 "
     "mfspr lwax dst lhax lvxl abs[.] divs[.] tlbia lwaux dstst lhaux popcntw mtdcrx[.] "
     "stvexbx dcblc stdfcmx divdeu[.] divweu[.] dcblce slbmte icswx[.] sthx orc[.] sthepx "
     "mtdcrux stvexhx dcblq. divde[.] divwe[.] slbie ecowx sthux mdors miso yield mdoio mdoom "
     "mr[.] or[.] mtexisr mtexier mtbr0 mtbr1 mtbr2 mtbr3 mtbr4 mtbr5 mtbr6 mtbr7 mtbear "
     "mtbesr mtiocr mtdmacr0 mtdmact0 mtdmada0 mtdmasa0 mtdmacc0 mtdmacr1 mtdmact1 mtdmada1 "
     "mtdmasa1 mtdmacc1 mtdmacr2 mtdmact2 mtdmada2 mtdmasa2 mtdmacc2 mtdmacr3 mtdmact3 "
     "mtdmada3 mtdmasa3 mtdmacc3 mtdmasr mtdcr[.] stvexwx dccci dci divdu[.] divwu[.] mtpmr "
     "mttmr mtmq mtxer mtlr mtctr mttid mtdsisr mtdar mtrtcu mtrtcl mtdec mtsdr0 mtsdr1 "
     "mtsrr0 mtsrr1 mtcfar mtpid mtdecar mtcsrr0 mtcsrr1 mtdear mtesr mtivpr mtcmpa mtcmpb "
     "mtcmpc mtcmpd mticr mtder mtcounta mtcountb mtcmpe mtcmpf mtcmpg mtcmph mtlctrl1 "
     "mtlctrl2 mtictrl mtbar mtvrsave mtusprg0 mtsprg mtsprg0 mtsprg1 mtsprg2 mtsprg3 mtsprg4 "
     "mtsprg5 mtsprg6 mtsprg7 mtasr mtear mttbl mttbu mtdbsr mtdbcr0 mtdbcr1 mtdbcr2 mtiac1 "
     "mtiac2 mtiac3 mtiac4 mtdac1 mtdac2 mtdvc1 mtdvc2 mttsr mttcr mtivor0 mtivor1 mtivor2 "
     "mtivor3 mtivor4 mtivor5 mtivor6 mtivor7 mtivor8 mtivor9 mtivor10 mtivor11 mtivor12 "
     "mtivor13 mtivor14 mtivor15 mtspefscr mtbbear mtbbtar mtivor32 mtibatu mtivor33 mtibatl "
     "mtivor34 mtivor35 mtdbatu mtdbatl mtmcsrr0 mtmcsrr1 mtmcsr mtivndx mtdvndx mtivlim "
     "mtdvlim mtclcsr mtccr1 mtppr mtppr32 mtummcr0 mtupmc1 mtupmc2 mtusia mtummcr1 mtupmc3 "
     "mtupmc4 mtzpr mtrmmucr mtccr0 mtmmcr0 mtpmc1 mtsgr mtdcwr mtpmc2 mtsia mtsler mtmmcr1 "
     "mtsu0r mtpmc3 mtpmc4 mticdbdr mtevpr mtcdbcr mtpit mttbhi mttblo mtsrr2 mtsrr3 mtdbdr "
     "mtl2cr mtdccr mticcr mtictc mtpbl1 mtthrm1 mtpbu1 mtthrm2 mtpbl2 mtthrm3 mtpbu2 mtspr "
     "dcbi nand[.] dsn icbtls stvxl nabs[.] divd[.] divw[.] icbtlse slbia cli popcntd cmpb "
     "mcrxr lbdx bblels lvlx lbfcmux subfco[.] sfo[.] subco[.] addco[.] ao[.] clcs ldbrx lswx "
     "lsx lwbrx lbrx lfsx srw[.] sr[.] rrib[.] srd[.] maskir[.] lhdx lvtrx bbelr lvrx lhfcmux "
     "subfo[.] subo[.] tlbsync lfsux lwdx lvtlx lwfcmux lxsdx mfsr lswi lsi lwsync ptesync "
     "sync msync dcs lfdx mffgpr lfdepx lddx lvswx lqfcmux nego[.] mulo[.] mfsri dclst lfdux "
     "stbdx stvlx stbfcmux subfeo[.] sfeo[.] addeo[.] aeo[.] mfsrin stdbrx stswx stsx stwbrx "
     "stbrx stfsx srq[.] sre[.] sthdx stvfrx stvrx sthfcmux stbcx. stfsux sriq[.] stwdx "
     "stvflx stwfcmux stxsdx subfzeo[.] sfzeo[.] addzeo[.] azeo[.] stswi stsi sthcx. stfdx "
     "srlq[.] sreq[.] mftgpr stfdepx stddx stvswx stqfcmux subfmeo[.] sfmeo[.] mulldo[.] "
     "addmeo[.] ameo[.] mullwo[.] mulso[.] dcba dcbal stfdux srliq[.] lvsm stvepxl lvlxl "
     "ldfcmux dozo[.] addo[.] caxo[.] lxvw4x tlbivax lwzcix lhbrx lfdpx lfqx sraw[.] sra[.] "
     "srad[.] lfddx lvtrxl stvepx lvrxl rac erativax lhzcix dss lfqux srawi[.] srai[.] "
     "sradi[.] lvtlxl divo[.] lxvd2x tlbsrx. slbmfev lbzcix eieio mbar lfiwax lvswxl abso[.] "
     "divso[.] ldcix lfiwzx stvlxl stdfcmux divdeuo[.] divweuo[.] stxvw4x tlbsx[.] slbmfee "
     "stwcix sthbrx stfdpx stfqx sraq[.] srea[.] extsh[.] exts[.] stfddx stvfrxl wclrone "
     "wclrall wclr stvrxl divdeo[.] divweo[.] tlbrehi tlbrelo tlbre sthcix icswepx[.] stfqux "
     "sraiq[.] extsb[.] stvflxl iccci ici divduo[.] divwuo[.] stxvd2x tlbld tlbwehi tlbwelo "
     "tlbwe stbcix icbi stfiwx extsw[.] icbiep stvswxl icread nabso[.] divdo[.] divwo[.] "
     "tlbli stdcix dcbz dclz dcbzep dcbzl cctpl cctpm cctph dstt dststt dssall db8cyc db10cyc "
     "db12cyc db16cyc"},
    {32, "lwz l"},
    {33, "lwzu lu"},
    {34, "lbz"},
    {35, "lbzu"},
    {36, "stw st"},
    {37, "stwu stu"},
    {38, "stb"},
    {39, "stbu"},
    {40, "lhz"},
    {41, "lhzu"},
    {42, "lha"},
    {43, "lhau"},
    {44, "sth"},
    {45, "sthu"},
    {46, "lmw lm"},
    {47, "stmw stm"},
    {48, "lfs"},
    {49, "lfsu"},
    {50, "lfd"},
    {51, "lfdu"},
    {52, "stfs"},
    {53, "stfsu"},
    {54, "stfd"},
    {55, "stfdu"},
    {56, "lq psq_l lfq"},
    {57, "lfdp psq_lu lfqu"},
    {58, "ld ldu lwa"},
    {59, "dadd[.] dqua[.] fdivs[.] fsubs[.] fadds[.] fsqrts[.] fres[.] fmuls[.] frsqrtes[.] "
     "fmsubs[.] fmadds[.] fnmsubs[.] fnmadds[.] dmul[.] drrnd[.] dscli[.] dquai[.] dscri[.] "
     "drintx[.] dcmpo dtstex dtstdc dtstdg drintn[.] dctdp[.] dctfix[.] ddedpd[.] dxex[.] "
     "dsub[.] ddiv[.] dcmpu dtstsf drsp[.] dcffix[.] denbcd[.] fcfids[.] diex[.] fcfidus[.]"},
    {60, "xxsldwi xxsel xxspltd xxmrghd xxswapd xxmrgld xxpermdi xxmrghw xsadddp xsmaddadp "
     "xscmpudp xssubdp xsmaddmdp xscmpodp xsmuldp xsmsubadp xxmrglw xsdivdp xsmsubmdp "
     "xstdivdp xvaddsp xvmaddasp xvcmpeqsp[.] xvsubsp xscvdpuxws xvmaddmsp xsrdpi xsrsqrtedp "
     "xssqrtdp xvcmpgtsp[.] xvmulsp xvmsubasp xvcmpgesp[.] xvdivsp xscvdpsxws xvmsubmsp "
     "xsrdpiz xsredp xvtdivsp xvadddp xvmaddadp xvcmpeqdp[.] xvsubdp xvmaddmdp xsrdpip "
     "xstsqrtdp xsrdpic xvcmpgtdp[.] xvmuldp xvmsubadp xvcmpgedp[.] xvdivdp xvmsubmdp xsrdpim "
     "xvtdivdp xxland xvcvspuxws xvrspi xxlandc xvrsqrtesp xvsqrtsp xxlor xvcvspsxws xvrspiz "
     "xxlxor xvresp xsmaxdp xsnmaddadp xxlnor xxspltw xsmindp xvcvuxwsp xsnmaddmdp xvrspip "
     "xvtsqrtsp xvrspic xscpsgndp xsnmsubadp xvcvsxwsp xsnmsubmdp xvrspim xvmaxsp xvnmaddasp "
     "xvminsp xvcvdpuxws xvnmaddmsp xvrdpi xvrsqrtedp xvsqrtdp xvmovsp xvcpsgnsp xvnmsubasp "
     "xvcvdpsxws xvnmsubmsp xvrdpiz xvredp xvmaxdp xvnmaddadp xvmindp xvnmaddmdp xvcvuxwdp "
     "xvrdpip xvtsqrtdp xvrdpic xvmovdp xvcpsgndp xvnmsubadp xvcvsxwdp xvnmsubmdp xvrdpim "
     "xscvdpsp xscvdpuxds xscvspdp xscvdpsxds xsabsdp xscvuxddp xsnabsdp xscvsxddp xsnegdp "
     "xvcvspuxds xvcvdpsp xvcvspsxds xvabssp xvcvuxdsp xvnabssp xvcvsxdsp xvnegsp xvcvdpuxds "
     "xvcvspdp xvcvdpsxds xvabsdp xvcvuxddp xvnabsdp xvcvsxddp xvnegdp psq_st stfq"},
    {61, "stfdp psq_stu stfqu"},
    {62, "std stdu stq"},
    {63, "fcmpu daddq[.] dquaq[.] fcpsgn[.] frsp[.] fctiw[.] fcir[.] fctiwz[.] fcirz[.] fdiv[.] "
     "fd[.] fsub[.] fs[.] fadd[.] fa[.] fsqrt[.] fsel[.] fre[.] fmul[.] fm[.] frsqrte[.] "
     "fmsub[.] fms[.] fmadd[.] fma[.] fnmsub[.] fnms[.] fnmadd[.] fnma[.] fcmpo dmulq[.] "
     "drrndq[.] mtfsb1[.] fneg[.] mcrfs dscliq[.] dquaiq[.] mtfsb0[.] fmr[.] dscriq[.] "
     "drintxq[.] ftdiv dcmpoq mtfsfi[.] fnabs[.] fctiwu[.] fctiwuz[.] ftsqrt dtstexq dtstdcq "
     "dtstdgq drintnq[.] dctqpq[.] fabs[.] dctfixq[.] ddedpdq[.] dxexq[.] frin[.] friz[.] "
     "frip[.] frim[.] dsubq[.] ddivq[.] mffs[.] dcmpuq dtstsfq mtfsf[.] drdpq[.] dcffixq[.] "
     "fctid[.] fctidz[.] denbcdq[.] fcfid[.] diexq[.] fctidu[.] fctiduz[.] fcfidu[.]"},
};

// Both instruction lengths share this one list: names in se_ are the 2-byte forms and those in e_
// the 4-byte forms. Keys skip some segments because a short load or store has only a 4-bit opcode.
// se_lwz is 0xc000 with mask 0xf000, so bit 11 belongs to an operand and its words spread over
// segments 24 and 25; the row is filed by its opcode value alone, 0xc000 >> 11 = 24, and 25 has no
// entry. The same holds for the even keys from 16 to 26. Such rows are found from an instruction
// word only if that bit is ignored.
inline constexpr group_inventory vle_inventory[] = {
    {0, "se_illegal se_isync se_sc se_blr se_blrl se_bctr se_bctrl se_rfi se_rfci se_rfdi "
     "se_rfmci se_not se_neg se_mflr se_mtlr se_mfctr se_mtctr se_extzb se_extsb se_extzh "
     "se_extsh se_mr se_mtar se_mfar se_add se_mullw se_sub se_subf"},
    {1, "se_cmp se_cmpl se_cmph se_cmphl"},
    {3, "e_cmpi e_cmpli e_addi[.] e_subi e_addic[.] e_subic[.] e_mulli e_subfic[.] e_andi[.] "
     "e_nop e_ori[.] e_xori[.] e_lbzu e_lhau e_lhzu e_lmw e_lwzu e_stbu e_sthu e_stwu e_stmw "
     "e_add16i e_la e_sub16i"},
    {4, "se_addi se_cmpli se_subi[.]"},
    {5, "se_cmpi se_bmaski se_andi"},
    {6, "e_lbz e_stb"},
    {7, "e_lha"},
    {8, "se_srw se_sraw se_slw se_nop se_or se_andc se_and[.]"},
    {9, "se_li"},
    {10, "e_lwz e_stw"},
    {11, "e_lhz e_sth"},
    {12, "se_bclri se_bgeni se_bseti se_btsti"},
    {13, "se_srwi se_srawi se_slwi"},
    {14, "e_lis e_and2is. e_or2is e_and2i. e_or2i e_cmphl16i e_cmph16i e_cmpl16i e_cmplwi "
     "e_mull2i e_cmp16i e_cmpwi e_sub2is e_add2is e_sub2i. e_add2i. e_li e_rlwimi e_rlwinm"},
    {15, "e_b e_bl e_bdnz e_bdnzl e_bdz e_bdzl e_bge e_bgel e_bnl e_bnll e_blt e_bltl e_bgt "
     "e_bgtl e_ble e_blel e_bng e_bngl e_bne e_bnel e_beq e_beql e_bso e_bsol e_bun e_bunl "
     "e_bns e_bnsl e_bnu e_bnul e_bc e_bcl e_bf e_bfl e_bt e_btl e_cmph e_cmphl e_crandc "
     "e_crnand e_crnot e_crnor e_crclr e_crxor e_mcrf e_slwi[.] e_crand e_rlw[.] e_crset "
     "e_creqv e_rlwi[.] e_crorc e_crmove e_cror mtmas1 e_srwi[.]"},
    {16, "se_lbz"},
    {18, "se_stb"},
    {20, "se_lhz"},
    {22, "se_sth"},
    {24, "se_lwz"},
    {26, "se_stw"},
    {28, "se_bge se_bnl se_ble se_bng se_bne se_bns se_bnu se_bf se_blt se_bgt se_beq se_bso "
     "se_bun se_bt se_bc"},
    {29, "se_b se_bl"},
};

}  // namespace ppc_test

#endif
