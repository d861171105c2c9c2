// One classification of a run's failures: what each front end reports as the result, the
// message and the facts of a failure.

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "app/RunFailure.h"
#include "app/RunTexts.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "usb/Exception.h"
#include "usb/card/BbtDamaged.h"
#include "usb/device/EzUsbDeviceError.h"
#include "win/Error.h"

namespace apptest {
namespace {

using app::Result_t;

// Wraps any value as a thrown failure, so each table row can carry one without a try block.
// `make_exception_ptr` stores a copy of `e`.
template <typename E>
std::exception_ptr Raised(const E& e) {
    return std::make_exception_ptr(e);
}

// Each case raises one failure and states whether a cancel was asked for. The same
// aborted-operation error becomes Cancelled only when `cancelled` is true and Failed otherwise, as
// the two "aborted" cases show. An empty expected message means only that the message must not be
// empty.
TEST(RunFailure, EachFailureHasOneResultMessageAndFacts) {
    struct Case_t {
        const char* name;
        std::exception_ptr failure;
        bool cancelled;
        Result_t result;
        std::string message;  // empty: not checked
    };
    const Case_t cases[] = {
        {"terminate", Raised(glo::Terminate_t(GLO_HERE)), false, Result_t::Cancelled,
         app::kJobCancelled},
        {"exit thread", Raised(dio::ExitThread_t()), false, Result_t::Cancelled,
         app::kJobCancelled},
        {"no card", Raised(usb::DataCardMissing_t(GLO_HERE)), false, Result_t::Failed,
         app::kNoCard},
        {"aborted by a cancel",
         Raised(usb::EzUsbDeviceError_t(GLO_HERE, win::kErrorOperationAborted, "")), true,
         Result_t::Cancelled, app::kJobCancelled},
        {"aborted by itself",
         Raised(usb::EzUsbDeviceError_t(GLO_HERE, win::kErrorOperationAborted, "")), false,
         Result_t::Failed, ""},
        {"no device", Raised(usb::EzUsbDeviceError_t(GLO_HERE, win::kErrorFileNotFound, "")), false,
         Result_t::Failed, app::kNoDevice},
        {"damaged table", Raised(usb::BbtDamaged_t(GLO_HERE)), false, Result_t::Failed, ""},
        {"unreadable", Raised(usb::CardCorrupted_t(GLO_HERE)), false, Result_t::Failed,
         app::kUnreadable},
        {"system", Raised(win::Error_t(GLO_HERE, win::kErrorFileNotFound)), false, Result_t::Failed,
         ""},
        {"card failure", Raised(usb::Exception_t(GLO_HERE, "the card said no")), false,
         Result_t::Failed, "the card said no"},
        {"assertion", Raised(glo::Exception_t(GLO_HERE, "broken")), false, Result_t::Fatal, ""},
        {"standard", Raised(std::runtime_error("odd")), false, Result_t::Fatal, ""},
        {"anything", Raised(42), false, Result_t::Fatal, ""},
    };
    for (const Case_t& c : cases) {
        SCOPED_TRACE(c.name);
        const app::ClassifiedFailure_t f = app::ClassifyFailure(c.failure, c.cancelled);
        EXPECT_EQ(f.result, c.result);
        // Every classification yields a message, including the ones whose text is left unchecked
        // here.
        EXPECT_FALSE(f.message.empty());
        if (!c.message.empty()) {
            EXPECT_EQ(f.message, c.message);
        }
        // Only a failure nobody expected goes to the error report.
        EXPECT_EQ(f.unexpected != nullptr, c.result == Result_t::Fatal);
        if (c.result == Result_t::Fatal) {
            // `rfind` with position 0 is a prefix test. It returns 0 only when the message starts
            // with "unexpected failure", which every Fatal result must do.
            EXPECT_EQ(f.message.rfind("unexpected failure", 0), 0u) << f.message;
        }
    }
}

// The facts carry what a front end cannot read from the text: whether the card itself is
// unreadable, and the original system error.
TEST(RunFailure, FactsSayWhatTheMessageCannot) {
    const auto unreadable =
        app::ClassifyFailure(Raised(usb::CardCorrupted_t(GLO_HERE)), false).facts;
    EXPECT_TRUE(unreadable.unreadable);
    // A damaged table is no unreadable card: re-writing it does not help.
    EXPECT_FALSE(app::ClassifyFailure(Raised(usb::BbtDamaged_t(GLO_HERE)), false).facts.unreadable);
    // `systemError` holds the original exception, so rethrowing it yields the `win::Error_t` with
    // its code rather than only the text.
    const auto system =
        app::ClassifyFailure(Raised(win::Error_t(GLO_HERE, win::kErrorFileNotFound)), false).facts;
    ASSERT_TRUE(system.systemError);
    EXPECT_THROW(std::rethrow_exception(system.systemError), win::Error_t);
    // The programmer's own failure is no file failure of the system's.
    EXPECT_FALSE(app::ClassifyFailure(
                     Raised(usb::EzUsbDeviceError_t(GLO_HERE, win::kErrorFileNotFound, "")), false)
                     .facts.systemError);
}

}  // namespace
}  // namespace apptest
