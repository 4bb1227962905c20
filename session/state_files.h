#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// Where the programs beside the panel keep what must outlive one process:
// who holds a card's output lease, and the outputs our tools last sent to a
// card. Linux only.
//
// Each user has one folder, <base>/quendrix-<uid> (base is /tmp), made by
// that user with mode 0755 so that any user may read who holds a card, and
// only its owner may write. A folder of that name that is not a folder, not
// owned by that uid, or writable by group or others, is never used: another
// user could have made it to plant records or links. Files are opened
// without following links and replaced by renaming, so that a reader never
// sees half a record.

inline constexpr const char* kStateBase = "/tmp";

// The calling user's folder under base, made when missing. Nothing, with
// error saying why, when it cannot be made or is not to be trusted.
std::optional<std::string> OwnStateFolder(const std::string& base, std::string& error);

// Every user's folder under base that passes the same checks, for reading
// (the holder of a lease may be another user).
std::vector<std::string> TrustedStateFolders(const std::string& base);

// Replaces folder/name with content (mode 0644). False with error on failure.
bool ReplaceFile(const std::string& folder, const std::string& name, const std::string& content, std::string& error);

// The content of a regular file of at most maxBytes, opened without following
// a link. Nothing when it is missing, not a regular file, too large or
// unreadable.
std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes = 65536);

// Removes folder/name; a missing file is no error.
void RemoveFile(const std::string& folder, const std::string& name);

// Milliseconds since the epoch, for the records' times.
long long NowUnixMs();
