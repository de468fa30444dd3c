// The bridge runs vornel under the installed physfs, which keeps its own
// platform layer and binds it inside the shared library: vornel cannot
// replace it there, so the bridge reaches vornel through the library's
// public extension points instead.
//
//  - One allocator: __PHYSFS_AllocatorHooks, defined here and installed
//    with PHYSFS_setAllocator before PHYSFS_init, so that blocks vornel
//    hands the library and blocks the library hands vornel come from the
//    same place. It counts the blocks it has out.
//  - vornel files as PHYSFS_Io, for PHYSFS_mountIo: the library's own
//    archivers then read through vornel.
//  - The archiver "VDIR", which serves a native directory through vornel.
//    "DIR.vdir" names the absolute directory DIR; the name, not the file's
//    contents, decides, because the library opens and truncates a write
//    directory's file before it asks the archiver.
#pragma once

#include <physfs.h>

// Installs the bridge's allocator; 0 when the library is initialised.
int vornel_bridge_set_allocator();
// Blocks of the bridge's allocator not yet freed.
long vornel_bridge_live_blocks();

enum vornel_io_mode { vornel_io_read, vornel_io_write, vornel_io_append };

// A PHYSFS_Io over a vornel file opened on path; null with the error
// reported.
PHYSFS_Io* vornel_io_open(const char* path, vornel_io_mode mode);

struct vornel_io_counts {
  long made;
  long destroyed;
};
vornel_io_counts vornel_io_stats();

// Mounts the file at path, read through vornel, under the archive name
// name. When the library refuses it, the Io is still the caller's and is
// destroyed here.
int vornel_mount_io(const char* path, const char* name, const char* mount_point, int append);

extern const PHYSFS_Archiver vdir_archiver;

// Registers "VDIR" with the library, which must be initialised.
int vornel_register_vdir();
