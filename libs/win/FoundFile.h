#pragma once
// A search of one folder for the entries whose names match a pattern ("dir/*.xml"; the
// wildcards are those of the shell: *, ? and [...]). "." and ".." are never reported.

#include <cstdint>
#include <string>

#include "glo/NonCopyable.h"
#include "glo/Time.h"

namespace win {

class FoundFile_t : private glo::NonCopyable_t {
public:
    // Starts the search. A missing folder or no match is an empty result. A device that is
    // not ready raises win::DeviceNotReadyError_t; any other failure win::FileError_t
    // naming the pattern.
    explicit FoundFile_t(const std::string& pattern);
    // Ends the search; a failure to close is swallowed.
    ~FoundFile_t();

    // Whether there is a current entry.
    bool Found() const noexcept { return found_; }
    // Moves to the following entry (asserts that the search is active). At the end the
    // search is closed and Found() becomes false. Failure: win::Error_t.
    void Next();
    // Ends the search early. Failure: win::Error_t.
    void Close();

    const std::string& Name() const noexcept { return name_; }
    bool IsFolder() const noexcept { return isFolder_; }
    // win::Error_t when the time does not fit glo::Time_t.
    glo::Time_t LastWriteTime() const;

private:
    // Reads entries until one matches; false at the end.
    bool Advance();

    void* dir_ = nullptr;  // the search handle (a DIR*)
    std::string namePattern_;
    bool found_ = false;
    std::string name_;
    bool isFolder_ = false;
    std::int64_t lastWrite_ = 0;
};

}  // namespace win
