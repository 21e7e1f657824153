#pragma once

// The standing a new file takes from the file it replaces: the owner and
// group (where this process may give them), every extended attribute (a POSIX
// ACL among them, as "system.posix_acl_access"), then the mode, in that order,
// since a change of owner clears the set-id bits and an ACL sets the group
// bits. No bits go to an owner or group the file could not take: where the
// group stays another, the group's bits and set-group-id are not given; where
// the owner does, set-user-id is not.

#include "core/files/ReplacementReport.h"

#include <sys/types.h>

namespace velmora::core {

// Gives the new file open at `made` the standing of the file open at `old`
// (for reading, or O_PATH where it may not be read), noting in report what it
// could not take. False with errno when the mode could not be set.
bool giveStanding(int made, int old, ReplacementReport& report);

// The mode the new file open at `made` has as any new file (0666 less the
// umask), for a name where nothing stands to take a standing from; its owner
// and group noted in report. False with errno when it could not be set; the
// mode stays as made where the umask cannot be read.
bool giveNewFileMode(int made, ReplacementReport& report) noexcept;

}  // namespace velmora::core
