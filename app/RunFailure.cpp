/*
 * Turns a raised exception into the run's result, its operator message and the facts behind it, by
 * rethrowing it into a chain of handlers. The helpers in the anonymous namespace build the three
 * endings: Failed, Cancelled and Fatal.
 */
#include "app/RunFailure.h"

#include "app/RunTexts.h"
#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "usb/Exception.h"
#include "usb/card/BbtDamaged.h"
#include "usb/device/EzUsbDeviceError.h"
#include "win/Error.h"

namespace app {
namespace {

// The result keeps its default, Failed, and the facts stay empty unless the caller fills them.
ClassifiedFailure_t Failed(std::string message) {
    ClassifiedFailure_t f;
    f.message = std::move(message);
    return f;
}

ClassifiedFailure_t Cancelled() {
    ClassifiedFailure_t f;
    f.result = Result_t::Cancelled;
    f.message = kJobCancelled;
    return f;
}

// Fatal keeps the exception itself so the front end can put it in its error report.
ClassifiedFailure_t Unexpected(const std::string& message, const std::exception_ptr& failure) {
    ClassifiedFailure_t f;
    f.result = Result_t::Fatal;
    f.message = message;
    f.unexpected = failure;
    return f;
}

ClassifiedFailure_t DeviceFailure(const usb::EzUsbDeviceError_t& e, bool cancelled) {
    // An aborted transfer is a cancel only while the cancel flag is set. An abort without it falls
    // through to the device-problem message.
    if (e.ErrorCode() == win::kErrorOperationAborted && cancelled) {
        return Cancelled();
    }
    // File not found means the programmer was not found; OpenDetail adds why, when the driver
    // told.
    if (e.ErrorCode() == win::kErrorFileNotFound) {
        return Failed(NoDeviceText(e.OpenDetail()));
    }
    return Failed(kDeviceProblem + ReasonText(e));
}

}  // namespace

ClassifiedFailure_t ClassifyFailure(const std::exception_ptr& failure, bool cancelled) {
    try {
        // Rethrowing lets the catch clauses test the dynamic type. The first matching clause wins,
        // so a type listed early is handled there even if a later, broader clause would also
        // match.
        std::rethrow_exception(failure);
    } catch (const glo::Terminate_t&) {
        return Cancelled();
    } catch (const dio::ExitThread_t&) {
        return Cancelled();
    } catch (const usb::DataCardMissing_t&) {
        return Failed(kNoCard);
    } catch (const usb::DataCardUnknown_t& e) {
        return Failed(kUnknownCard + std::string(e.what()));
    } catch (const usb::EzUsbDeviceError_t& e) {
        return DeviceFailure(e, cancelled);
    } catch (const usb::BbtDamaged_t& e) {
        return Failed(e.what());
    } catch (const usb::CardCorrupted_t&) {
        ClassifiedFailure_t f = Failed(kUnreadable);
        f.facts.unreadable = true;
        return f;
    } catch (const win::Error_t& e) {
        // The system error is kept whole so a terminal front end can say more than the message.
        ClassifiedFailure_t f = Failed(ReasonText(e));
        f.facts.systemError = failure;
        return f;
    } catch (const usb::Exception_t& e) {
        return Failed(ReasonText(e));
    } catch (const std::exception& e) {
        return Unexpected(UnexpectedFailureText(e), failure);
    } catch (...) {
        // Neither a message nor a place is known for an exception outside std::exception.
        return Unexpected(UnexpectedFailureText(kUnknownError, {}, 0), failure);
    }
}

}  // namespace app
