// The swap: the installed image kept as the backup in the stage, and the checked download put at
// the installed path in one rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/posix.h"
#include "checksums.h"
#include "fs.h"
#include "image.h"
#include "room.h"

namespace wexo::updater {

// The download once checked: the open file, and the digest it had then.
//
// What a successful outcome claims: the file that takes the installed path is the one that was
// hashed, whatever the download's path names by then; where it is copied, the copy holds the
// bytes that were hashed (they are hashed again on the way). Where it takes the installed path
// as a second name, bytes written into that same file after it was hashed go with it: whoever
// can write the download in place can write the installed image later just as well, so the check
// never guarded against them. A download given through a symbolic link is always copied: the file
// it leads to keeps its own name, and the installed image must not be that file.
struct Checked {
  Download download;
  checksums::Digest digest;
};

// Keeps the installed image as the backup in the stage, as a second name or a whole copy: the
// second name the check made ahead, or the working file whose room it took for the copy, is
// `reserved` (none where it took nothing). Fails with the system's error.
Result<void> keep_backup(const std::filesystem::path& current, const HeldDir& stage, Reservation reserved);

// Puts the checked download at the installed path: the second name the check made ahead of it, or
// the working file whose room it took for a copy of it, is `reserved` (none where it took
// nothing). Fails with the system's error, or with the download replaced after it was checked;
// what it moved into the stage and could not move back stays there as kIncoming.
Result<void> put_in_place(const Checked& checked, std::string_view asset, const HeldDir& stage,
                          const std::filesystem::path& current, Reservation reserved);

}  // namespace wexo::updater
