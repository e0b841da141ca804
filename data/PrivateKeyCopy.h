#pragma once
#include <QString>

namespace pq {

// libpq takes a client key only from a file no one else may read, and the
// installed key is readable by every user of the workstation (it is as
// public as the program). Returns a copy of the key that only this user may
// read, in the user's runtime folder, named by its content so that programs
// of one user share it; empty when there is no key file to sign in by.
// A key that cannot be read or copied is the installation's fault
// (ProgramError).
QString privateKeyCopy(const QString& keyFile);

} // namespace pq
