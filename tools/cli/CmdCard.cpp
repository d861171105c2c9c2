// cardwright-cli card commands: info, erase, write FILE, verify FILE, read OUT and blank,
// each on the card in one programmer (-p PROGRAMMER), with a progress display and --json.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Cancel.h"
#include "Command.h"
#include "Programmer.h"
#include "ProgressPrinter.h"
#include "bin/ifstream.h"
#include "bin/ostream.h"
#include "glo/Exception.h"
#include "thr/Event.h"
#include "usb/BadBlockTable.h"
#include "usb/DataCard.h"
#include "usb/DataCardDevice.h"
#include "usb/Exception.h"
#include "usb/EzUsbDeviceError.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace cli {

namespace {

// The run's messages for the operator.
constexpr char kNoCard[] =
    "There is no data card in the programmer.\nPlease insert a card and try again.";
constexpr char kUnknownCard[] =
    "An unrecognized data card is in the programmer.\nPlease insert a different card and try "
    "again.\n\n";
constexpr char kUnreadable[] = "The card cannot be read.\nPlease try re-writing it.";
constexpr char kNoSpace[] =
    "The data card does not have sufficient space for the data.\nPlease insert another card "
    "and try again.";
constexpr char kNotVerified[] =
    "The data on the card could not be verified.\nThe card may be defective.";
constexpr char kCancelled[] = "The operation was cancelled.";

// What a command produced: success or the message, and extra JSON fields of the result.
struct Result_t {
    bool ok = true;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;  // name, JSON value
};

struct CardArgs_t {
    std::string driver;  // the backend's name; empty: the configured one
    std::string device;
    bool json = false;
    std::vector<std::string> positional;
};

// Parses "-p PROGRAMMER [--json] [positional]"; returns an exit code when it fails.
bool ParseCardArgs(const Command_t& self, const Args_t& args, std::size_t positionals,
                   CardArgs_t& out, int& exitCode) {
    Args_t rest;
    std::string why;
    if (!TakeProgrammerAndJson(args, out.driver, out.device, out.json, rest, why)) {
        exitCode = UsageError(self, why);
        return false;
    }
    for (const auto& a : rest) {
        if (a.size() > 1 && a[0] == '-') {
            exitCode = UsageError(self, "unknown option '" + a + "'");
            return false;
        } else {
            out.positional.push_back(a);
        }
    }
    if (out.positional.size() != positionals) {
        exitCode = UsageError(
            self, positionals == 0 ? "unexpected argument '" + out.positional[0] + "'"
                                   : "expected " + std::to_string(positionals) + " file argument");
        return false;
    }
    return true;
}

std::string CardFailureText(const std::exception& e, bool cancelled) {
    if (dynamic_cast<const glo::Terminate_t*>(&e) != nullptr) {
        return kCancelled;
    }
    if (dynamic_cast<const usb::DataCardMissing_t*>(&e) != nullptr) {
        return kNoCard;
    }
    if (dynamic_cast<const usb::DataCardUnknown_t*>(&e) != nullptr) {
        return kUnknownCard + std::string(e.what());
    }
    if (const auto* device = dynamic_cast<const usb::EzUsbDeviceError_t*>(&e)) {
        if (device->ErrorCode() == win::kErrorOperationAborted && cancelled) {
            return kCancelled;
        }
        return ProgrammerFailureText(e);
    }
    if (dynamic_cast<const usb::CardCorrupted_t*>(&e) != nullptr) {
        return kUnreadable + std::string("\n\n(") + e.what() + ")";
    }
    if (dynamic_cast<const win::Error_t*>(&e) != nullptr) {
        return e.what();
    }
    if (const auto* g = dynamic_cast<const glo::Exception_t*>(&e)) {
        std::string text = "Unexpected failure";
        if (*g->what() != '\0') {
            text += ": " + std::string(g->what());
        }
        return text + " (" + g->SourceFile() + ":" + std::to_string(g->SourceLine()) + ")";
    }
    return std::string("Unexpected failure: ") + e.what();
}

void PrintResult(const Command_t& self, const CardArgs_t& a, const Result_t& r) {
    if (a.json) {
        std::string line = "{\"command\":" + JsonString(self.name) +
                           ",\"programmer\":" + JsonString(a.device) +
                           ",\"result\":" + (r.ok ? "\"ok\"" : "\"failed\"");
        for (const auto& [name, value] : r.fields) {
            line += ",\"" + name + "\":" + value;
        }
        if (!r.message.empty()) {
            line += ",\"message\":" + JsonString(r.message);
        }
        std::printf("%s}\n", line.c_str());
        std::fflush(stdout);
        return;
    }
    if (r.ok) {
        if (!r.message.empty()) {
            std::printf("%s\n", r.message.c_str());
        }
    } else {
        std::fprintf(stderr, "cardwright-cli %s: %s\n", self.name, r.message.c_str());
    }
}

using Body_t = std::function<Result_t(usb::DataCard_t&, RunProgress_t&, ProgressPrinter_t*)>;

// Opens the card, runs the body with a progress display and Ctrl-C as cancel, and reports.
// The card (and with it the programmer) is closed before anything is printed.
int RunOnCard(const Command_t& self, const CardArgs_t& a, bool showProgress, const Body_t& body,
              const std::function<void()>& onFailure = {}) {
    thr::Event_t cancel(true, false);
    Result_t result;
    {
        const CancelOnSignal_t signals(cancel);
        RunProgress_t progress;
        std::unique_ptr<ProgressPrinter_t> printer;
        try {
            const auto driver = MakeDriver(a.driver);
            if (showProgress) {
                printer = std::make_unique<ProgressPrinter_t>(
                    progress, ProgressPrinter_t::StyleFor(a.json), cancel, driver, a.device);
            }
            auto card = usb::DataCard_t::OpenCard(*driver, cancel, a.device);
            if (printer) {
                printer->SetBlockSize(card->Geometry().BlockSize());
            }
            result = body(*card, progress, printer.get());
        } catch (const std::exception& e) {
            result.ok = false;
            result.message = CardFailureText(e, cancel.Wait(0));
        }
        if (printer) {
            printer->Stop();
        }
        if (!result.ok && CancelOnSignal_t::Interrupted()) {
            result.message = kCancelled;
        }
    }
    if (!result.ok && onFailure) {
        onFailure();
    }
    PrintResult(self, a, result);
    return result.ok ? kExitOk : kExitFailed;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// An output file written through a fixed buffer; failures raise win::FileError_t.
class FileOut_t : public bin::ostream {
public:
    explicit FileOut_t(std::string path) : path_(std::move(path)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            win::SetLastErrorFromErrno(errno);
            throw win::FileError_t(GLO_HERE, path_);
        }
        buffer_.reserve(kBufferSize);
    }
    ~FileOut_t() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileOut_t(const FileOut_t&) = delete;
    FileOut_t& operator=(const FileOut_t&) = delete;

    bin::ostream& seekp(std::uint64_t) override {
        GLO_ASSERT(false);
        return *this;
    }
    std::int64_t tellp() override { return static_cast<std::int64_t>(written_ + buffer_.size()); }
    bin::ostream& write(const bin::byte* data, std::uint32_t n) override {
        if (buffer_.size() + n > kBufferSize) {
            Flush();
        }
        if (n >= kBufferSize) {
            Put(data, n);
        } else {
            buffer_.insert(buffer_.end(), data, data + n);
        }
        return *this;
    }
    // Writes what is buffered and closes the file.
    void Close() {
        Flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            win::SetLastErrorFromErrno(errno);
            throw win::FileError_t(GLO_HERE, path_);
        }
    }

private:
    static constexpr std::size_t kBufferSize = 1 << 20;

    void Flush() {
        Put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void Put(const bin::byte* data, std::size_t n) {
        while (n != 0) {
            const ssize_t w = ::write(fd_, data, n);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                win::SetLastErrorFromErrno(w < 0 ? errno : ENOSPC);
                throw win::FileError_t(GLO_HERE, path_);
            }
            data += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
    }

    std::string path_;
    int fd_ = -1;
    std::vector<bin::byte> buffer_;
    std::uint64_t written_ = 0;
};

const Command_t kInfo = {"info", "info -p PROGRAMMER [--json]", "", nullptr};
const Command_t kErase = {"erase", "erase -p PROGRAMMER [--json]", "", nullptr};
const Command_t kWrite = {"write", "write -p PROGRAMMER FILE [--json]", "", nullptr};
const Command_t kVerify = {"verify", "verify -p PROGRAMMER FILE [--json]", "", nullptr};
const Command_t kRead = {"read", "read -p PROGRAMMER OUT [--json]", "", nullptr};
const Command_t kBlank = {"blank", "blank -p PROGRAMMER [--json]", "", nullptr};

// Opens FILE for writing or verifying; an empty optional result means it could not.
std::unique_ptr<bin::ifstream> OpenInput(const std::string& path) {
    auto in = std::make_unique<bin::ifstream>(path);
    return in->good() ? std::move(in) : nullptr;
}

int FileCommand(const Command_t& self, const Args_t& args, bool verify) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(self, args, 1, a, code)) {
        return code;
    }
    const std::string path = a.positional[0];
    if (!OpenInput(path)) {
        Result_t r;
        r.ok = false;
        r.message = "Unable to open the data file: " + path;
        PrintResult(self, a, r);
        return kExitFailed;
    }
    return RunOnCard(self, a, true,
                     [&](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
                         Result_t r;
                         auto in = OpenInput(path);
                         if (!in) {
                             r.ok = false;
                             r.message = "Unable to open the data file: " + path;
                             return r;
                         }
                         const std::uint64_t size = in->size();
                         r.fields.emplace_back("bytes", std::to_string(size));
                         if (size > card.Capacity64()) {
                             r.ok = false;
                             r.message = kNoSpace;
                             return r;
                         }
                         if (verify) {
                             const bool equal = card.VerifyWithStream(*in, size, progress);
                             r.fields.emplace_back("equal", equal ? "true" : "false");
                             r.ok = equal;
                             r.message = equal ? "The card holds the file." : kNotVerified;
                             return r;
                         }
                         card.EraseCard(progress);
                         card.WriteFromStream(*in, size, progress);
                         r.message = "The file was written to the card.";
                         return r;
                     });
}

}  // namespace

int RunInfo(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kInfo, args, 0, a, code)) {
        return code;
    }
    return RunOnCard(
        kInfo, a, false, [&](usb::DataCard_t& card, RunProgress_t&, ProgressPrinter_t*) {
            Result_t r;
            const auto& id = card.Id();
            const auto& g = card.Geometry();
            const auto& table = card.Table();
            std::string bad = "[";
            std::string badText;
            for (const auto b : card.BadBlocks()) {
                bad += (bad.size() > 1 ? "," : "") + std::to_string(b);
                badText += (badText.empty() ? "" : " ") + std::to_string(b);
            }
            bad += "]";
            const std::string creator =
                table.Creator().IsSet()
                    ? std::to_string(static_cast<unsigned>(table.Creator().Get()))
                    : "";
            const std::string reserve =
                table.ReserveByte().IsSet() ? std::to_string(table.ReserveByte().Get()) : "";
            const std::string extra =
                table.ExtraWord().IsSet() ? std::to_string(table.ExtraWord().Get()) : "";
            const std::vector<std::pair<std::string, std::string>> numbers = {
                {"Maker", std::to_string(id.Maker)},
                {"Device", std::to_string(id.Device)},
                {"ChipCount", std::to_string(id.ChipCount)},
                {"Present", std::to_string(id.Present)},
                {"ChipShift", std::to_string(g.ChipShift)},
                {"BlockShift", std::to_string(g.BlockShift)},
                {"PageShift", std::to_string(g.PageShift)},
                {"SpareSize", std::to_string(g.SpareSize)},
                {"EraseCycles", std::to_string(g.EraseCycles)},
                {"AccessCycles", std::to_string(g.AccessCycles)},
                {"ReadMode", std::to_string(g.ReadMode)},
                {"TableOffset", std::to_string(g.TableOffset)},
                {"TableLength", std::to_string(g.TableLength)},
                {"CardSize", std::to_string(card.CardSize())},
                {"Capacity", std::to_string(card.Capacity64())},
            };
            if (a.json) {
                r.fields = numbers;
                r.fields.emplace_back("BadBlocks", bad);
                r.fields.emplace_back("Creator", creator.empty() ? "null" : creator);
                r.fields.emplace_back("ReserveByte", reserve.empty() ? "null" : reserve);
                r.fields.emplace_back("ExtraWord", extra.empty() ? "null" : extra);
                return r;
            }
            std::string text = "Programmer: " + a.device;
            for (const auto& [name, value] : numbers) {
                const bool hex = name == "Maker" || name == "Device";
                text += "\n" + name + ": " +
                        (hex ? Hex(static_cast<unsigned>(std::stoul(value))) : value);
            }
            text += "\nBadBlocks: " + (badText.empty() ? std::string("none") : badText);
            text += "\nCreator: " + (creator.empty() ? std::string("absent") : creator);
            text += "\nReserveByte: " + (reserve.empty() ? std::string("absent") : reserve);
            text += "\nExtraWord: " + (extra.empty() ? std::string("absent") : extra);
            r.message = text;
            return r;
        });
}

int RunErase(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kErase, args, 0, a, code)) {
        return code;
    }
    return RunOnCard(kErase, a, true,
                     [](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
                         card.EraseCard(progress);
                         Result_t r;
                         r.message = "The card was erased.";
                         return r;
                     });
}

int RunWrite(const Args_t& args) {
    return FileCommand(kWrite, args, false);
}

int RunVerify(const Args_t& args) {
    return FileCommand(kVerify, args, true);
}

int RunRead(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kRead, args, 1, a, code)) {
        return code;
    }
    const std::string path = a.positional[0];
    bool created = false;
    // A failed read leaves no partial output behind.
    const auto removePartial = [&] {
        if (created) {
            ::unlink(path.c_str());
        }
    };
    return RunOnCard(
        kRead, a, true,
        [&](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
            FileOut_t out(path);
            created = true;
            card.ReadAllToStream(out, progress);
            out.Close();
            Result_t r;
            r.fields.emplace_back("bytes", std::to_string(out.tellp()));
            r.message = "The card was read into " + path + ".";
            return r;
        },
        removePartial);
}

int RunBlank(const Args_t& args) {
    CardArgs_t a;
    int code = 0;
    if (!ParseCardArgs(kBlank, args, 0, a, code)) {
        return code;
    }
    return RunOnCard(kBlank, a, true,
                     [](usb::DataCard_t& card, RunProgress_t& progress, ProgressPrinter_t*) {
                         Result_t r;
                         const bool blank = card.IsCardBlank(progress);
                         r.fields.emplace_back("blank", blank ? "true" : "false");
                         r.ok = blank;
                         r.message = blank ? "The card is blank." : "The card is not blank.";
                         return r;
                     });
}

}  // namespace cli
