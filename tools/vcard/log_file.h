#pragma once

#include <string>

// The file that vcard --log writes. vcard runs as root, so the file is
// opened without following a symbolic link anywhere in its path (a folder on
// the way as much as the file itself), and only a regular file with no other
// hard link is taken: a link planted by someone else cannot send root's
// writes elsewhere.

namespace vcard {

// Opens path for writing, creating it (mode 0644) if it does not exist, and
// does not empty it: the caller empties it (ftruncate) once its run has
// really begun, so that a run that fails earlier leaves an old log as it
// was. Relative paths start at the current folder, absolute ones at /.
// Returns the descriptor (blocking, close-on-exec), or -1 with error set to
// "cannot write PATH: CAUSE" (for one, "/tmp/x is a symbolic link").
int openLogFile(const std::string& path, std::string& error);

} // namespace vcard
