// Whether a file renamed over another reaches the disk before the rename does, so that a crash
// leaves the old file or the new one and never an empty or half-written one.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace bildfang::site {

// True when the file system of the device `device` writes a new file's data before it commits a
// rename of that file over an existing one, without being asked. ext4 does so in its ordered and
// journalled data modes with auto_da_alloc (its defaults): it allocates the new file's blocks at
// the rename and writes them ahead of the journal commit that holds the rename. Anywhere else
// (ext4 without a journal or with data=writeback or noauto_da_alloc, other file systems) the
// caller has to flush the file itself before renaming it. Looked up once per device.
bool renames_keep_data_order(dev_t device);

// Starts writing out the data of the file open as fd, without waiting for it: what ext4 does by
// itself when a file is renamed over another (see above), and does not do when two names are
// exchanged. Called before such an exchange where renames_keep_data_order holds, it gives the
// exchange the same order: the new file's data reaches the disk before the commit that holds it.
void start_writing_out(int fd);

// The decision for ext4 from the text of /proc/fs/ext4/<device>/options, one option per line.
bool ext4_options_keep_data_order(std::string_view options);

}  // namespace bildfang::site
