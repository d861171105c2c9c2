// How the terminal programs word a system failure on a file.

#include "SystemError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace {

using win::FileRole_t;

// The verb follows role and atOpen: an output file is created at open and written later, an input
// file is opened and later read, and an unknown role says "failed on". The reason comes from the
// errno, with the code in brackets.
TEST(SystemError, SaysWhatWasDoneToWhichFileAndWhy) {
    struct Case {
        const char* path;
        FileRole_t role;
        bool atOpen;
        int err;
        std::uint32_t code;
        const char* text;
    };
    // An empty path leaves only the reason and code, as the last case shows.
    const Case cases[] = {
        {"/no/dir/out.vup", FileRole_t::Output, true, ENOENT, win::kErrorFileNotFound,
         "cannot create the output file '/no/dir/out.vup': No such file or directory [2]"},
        {"out.bin", FileRole_t::Output, false, ENOSPC, win::kErrorDiskFull,
         "cannot write the output file 'out.bin': No space left on device [112]"},
        {"in.vup", FileRole_t::Input, true, EISDIR, win::kErrorAccessDenied,
         "cannot open the input file 'in.vup': Is a directory [5]"},
        {"in.vup", FileRole_t::Input, false, EIO, win::kErrorIoDevice,
         "cannot read the input file 'in.vup': Input/output error [1117]"},
        // Without an errno the reason is the program's own text for the code.
        {"/run/", FileRole_t::Unknown, false, 0, win::kErrorAccessDenied,
         "failed on the file '/run/': Access is denied [5]"},
        {"", FileRole_t::Unknown, false, ENOMEM, win::kErrorNotEnoughMemory,
         "Cannot allocate memory [8]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tool::SystemErrorText({c.path, c.role, c.atOpen, c.err, c.code}), c.text);
    }
}

TEST(SystemError, ReadsTheFactsOffTheException) {
    // The last error is set before the exception is built, so the exception carries it; EACCES
    // then comes back as errno 13 and code 5.
    win::SetLastErrorFromErrno(EACCES);
    const win::FileError_t e(GLO_HERE, "secret.vup", FileRole_t::Input, true);
    const auto s = tool::SystemErrorOf(e);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(tool::SystemErrorText(*s),
              "cannot open the input file 'secret.vup': Permission denied [5]");
    EXPECT_EQ(tool::SystemErrorFields(*s).dump(),
              R"({"path":"secret.vup","role":"input","reason":"Permission denied","errno":13,)"
              R"("code":5})");
    // An exception that carries no file facts yields an empty optional.
    EXPECT_FALSE(tool::SystemErrorOf(glo::Exception_t(GLO_HERE, "not a system error")));
}

}  // namespace
