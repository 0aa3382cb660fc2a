// Who may write a record file: one the program creates in the crew's
// folder (group-writable and set-group-ID, as the package makes
// /var/lib/zepran/records: 2775 root:zepran) is group-writable whatever the
// creator's umask, so that the next operator of the group appends to it;
// elsewhere the umask decides. An existing record the user may not append to
// is said with what an administrator can do about it.
#pragma once
#include <sys/types.h>

#include <string>

// The mode a record is created with, before the umask.
constexpr mode_t RecordCreateMode = 0664;

// The folder a path names its file in ("." for a bare name).
std::string FolderOf(const char* path);

// The record `fd` was just created at `path`: in the crew's folder it is
// made group-writable (the umask may have taken that away).
void ShareCreatedRecord(int fd, const char* path);

// Why the existing record at `path` may not be opened for appending, and
// what to do: "it belongs to opa:zepran with mode 0644; ask an administrator
// to make it group-writable: sudo chmod g+w PATH", and to add the user to
// its group where the user is not in it.
std::string RecordAccessHint(const char* path);
