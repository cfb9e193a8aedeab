#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bmp2pyr::app {

// The "drives" of the folder chooser: mount points of real file systems.
// From the text of /proc/mounts: a file system counts when its device is a
// path (a block device) or its type is a network or pool file system (nfs,
// cifs, sshfs, zfs ...), and its type is not a pseudo one (proc, sysfs,
// tmpfs, cgroup, overlay ...). "/" is always first, whatever it is mounted
// from (a container's root is an overlay); no mount point appears twice.
// Octal escapes of the file ("\040" for a space) are decoded.
std::vector<std::string> RealMountPoints(std::string_view proc_mounts);

// RealMountPoints of this machine, keeping those that are folders (bind
// mounts of single files are left out); {"/"} when /proc/mounts is unreadable.
std::vector<std::string> ReadDrives();

// The drive `folder` (absolute, normal, no trailing '/') lies on: the longest
// of `drives` that is the folder or one of its ancestors; "/" when none is.
std::string DriveOf(const std::vector<std::string>& drives, const std::string& folder);

}  // namespace bmp2pyr::app
