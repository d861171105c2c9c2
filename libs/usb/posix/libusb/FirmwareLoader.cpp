/*
 * Loads firmware into boards that enumerate without it and waits for each to come back as a
 * programmer. Boards() lists the devices that have a load rule (or, when asked, the bare chip
 * ids), leaving out programmers and devices sysfs shows gone, sorted by bus then port path.
 * LoadConfigured(), Waiting() and LoadByHand() all start from that list. Load() reads the HEX
 * file, takes the port's file lock, holds the CPU, writes each segment, starts the CPU, notes the
 * bus and address in the lock file, then AwaitProgrammer() polls the device list. The mutex guards
 * failures_ and failedBoards_, which LoadConfigured() writes and Waiting() reads.
 */
#include "usb/posix/libusb/FirmwareLoader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "glo/Exception.h"
#include "usb/device/DataCardDevice.h"
#include "usb/firmware/FirmwareFiles.h"
#include "usb/firmware/IntelHex.h"

namespace usb {

namespace {

using namespace std::chrono_literals;

// The FX2LP's CPU control register and the chip's own RAM-write request.
constexpr std::uint16_t kCpucs = 0xE600;
constexpr std::uint8_t kRequestFirmwareLoad = 0xA0;
// Request types for the vendor requests: host to device for the RAM writes, device to host for
// reading a programmer's description.
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kVendorIn = 0xC0;
// The time-out of each control transfer in WriteRam() and DescriptionOf(), in milliseconds.
constexpr unsigned kControlTimeoutMs = 1000;
// The chip maker's ids of an FX2LP without firmware: listed as waiting even without a rule.
constexpr UsbId_t kBareFx2lp{0x04B4, 0x8613};
// How long AwaitProgrammer() waits for the board to come back; its error text says 5 s, so the two
// change together.
constexpr auto kComeBackLimit = 5s;
constexpr auto kLookEvery = 100ms;
// Bounds both the wait to take one port lock and the whole of WaitForLoadsInProgress().
constexpr auto kLockLimit = 30s;

// One board's firmware-load lock, held while it lives; Note() and Noted() carry the address
// of the board last loaded at the port.
class PortLock_t {
public:
    PortLock_t(const std::string& folder, const std::string& port) {
        if (folder.empty()) {
            throw glo::Exception_t(GLO_HERE,
                                   "No private temporary folder for the firmware-load "
                                   "lock of the board at " +
                                       port + ".");
        }
        ::mkdir(folder.c_str(), 0700);
        // The lock file is named after the port text past its first colon: "usb:1-4.2" gives
        // folder/firmware-1-4.2.lock. With no colon, find() gives npos, npos + 1 wraps to 0 and
        // the whole text is used.
        std::string name = port.substr(port.find(':') + 1);
        path_ = folder + "/firmware-" + name + ".lock";
        // O_CREAT lets the first loader of a port make the file; nothing here removes it, so a
        // free lock file stays in the folder afterwards.
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            throw glo::Exception_t(GLO_HERE, "The firmware-load lock " + path_ +
                                                 " cannot be opened: " + std::strerror(errno));
        }
        const auto end = std::chrono::steady_clock::now() + kLockLimit;
        // The lock is polled without blocking every 20 ms, so the wait ends at kLockLimit instead
        // of hanging; EINTR counts as busy and is tried again.
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                // errno is saved first because close() may change it.
                const int error = errno;
                ::close(fd_);
                throw glo::Exception_t(GLO_HERE, "The firmware-load lock " + path_ +
                                                     " cannot be taken: " + std::strerror(error));
            }
            if (std::chrono::steady_clock::now() > end) {
                ::close(fd_);
                throw glo::Exception_t(
                    GLO_HERE, "Another process keeps loading firmware into the board at " + port +
                                  " (" + path_ + ").");
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~PortLock_t() { ::close(fd_); }  // closing drops the lock
    PortLock_t(const PortLock_t&) = delete;
    PortLock_t& operator=(const PortLock_t&) = delete;

    // Reads at most 31 bytes from the start of the file; an empty file or a failed read gives an
    // empty text, which JustLoaded() never matches.
    std::string Noted() const {
        char text[32] = {};
        const ssize_t n = ::pread(fd_, text, sizeof text - 1, 0);
        return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    }
    // Truncating first keeps a shorter note from leaving the tail of a longer one behind it; a
    // failed write is not reported.
    void Note(const std::string& text) const {
        if (::ftruncate(fd_, 0) == 0) {
            static_cast<void>(::pwrite(fd_, text.data(), text.size(), 0));
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Waits (up to kLockLimit in all) until no process holds a port lock in folder: a board
// another process is loading is off the bus until it comes back, and a list made meanwhile
// would leave it out.
void WaitForLoadsInProgress(const std::string& folder) {
    // Without the folder no port lock exists, so there is nothing to wait for.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        return;
    }
    std::vector<std::string> locks;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Takes only names of the form firmware-*.lock, as PortLock_t makes them; the size test
        // keeps compare() within the name.
        if (name.rfind("firmware-", 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".lock") == 0) {
            locks.push_back(folder + "/" + name);
        }
    }
    ::closedir(dir);
    // One deadline for all the files, so several held locks together still wait at most
    // kLockLimit.
    const auto end = std::chrono::steady_clock::now() + kLockLimit;
    for (const auto& path : locks) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // A shared lock is granted only once no process holds the exclusive one; it is dropped
        // again at close at once. An error other than busy or interrupted ends the wait for that
        // file.
        while (::flock(fd, LOCK_SH | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR) &&
               std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
        ::close(fd);
    }
}

// What a port lock's file remembers of a load: the board's bus and address, and when.
std::string AddressNote(const UsbPort_t& port, std::uint8_t address) {
    // Bus 1, address 7 gives "1/7 "; the trailing space keeps JustLoaded()'s prefix test for
    // address 7 from matching a note for address 70.
    return std::to_string(port.Bus) + "/" + std::to_string(address) + " ";
}
std::string LoadNote(const UsbPort_t& port, std::uint8_t address) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Appends whole seconds of the system clock, so notes compare across processes.
    return AddressNote(port, address) + std::to_string(now.count()) + "\n";
}
// True when noted says this board was loaded moments ago (by another process, which then
// waited for it to come back): an address is used again only long after.
bool JustLoaded(const std::string& noted, const UsbPort_t& port, std::uint8_t address) {
    const std::string prefix = AddressNote(port, address);
    if (noted.rfind(prefix, 0) != 0) {
        return false;
    }
    // atoll() reads the seconds after the prefix and stops at the newline; unreadable seconds give
    // 0, which is far outside the 30 s window.
    const long long when = std::atoll(noted.c_str() + prefix.size());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // A note written 12 s ago gives 12 and counts; one from the future (the clock stepped back) or
    // 30 s or more old does not.
    return now.count() - when >= 0 && now.count() - when < 30;
}

// An open device, closed when this ends.
class Open_t {
public:
    Open_t(libusb_device* device, const std::string& port) {
        const int r = libusb_open(device, &handle_);
        if (r != 0) {
            throw glo::Exception_t(GLO_HERE, "The board at " + port +
                                                 " cannot be opened: " + libusb_strerror(r) + ".");
        }
    }
    ~Open_t() { libusb_close(handle_); }
    Open_t(const Open_t&) = delete;
    Open_t& operator=(const Open_t&) = delete;
    libusb_device_handle* Get() const { return handle_; }

private:
    libusb_device_handle* handle_ = nullptr;
};

// Writes bytes at address with the firmware-load request; the libusb error, or 0.
int WriteRam(libusb_device_handle* handle, std::uint16_t address, const std::uint8_t* data,
             std::size_t size) {
    // The RAM address goes in the setup packet's value field and the index is 0.
    const int r = libusb_control_transfer(handle, kVendorOut, kRequestFirmwareLoad, address, 0,
                                          const_cast<std::uint8_t*>(data),
                                          static_cast<std::uint16_t>(size), kControlTimeoutMs);
    if (r < 0) {
        return r;
    }
    // A transfer that moves fewer bytes than asked is reported as an I/O error.
    return static_cast<std::size_t>(r) == size ? 0 : LIBUSB_ERROR_IO;
}

// False when sysfs shows another device, or none, at the port: libusb's list is behind (it
// learns of an unplug from a hot-plug event, which can come late).
bool StillThere(const UsbPort_t& port, std::uint8_t address) {
    // Port text "usb:1-4.2" loses its four-character "usb:" prefix to give the sysfs folder 1-4.2.
    const std::string folder = "/sys/bus/usb/devices/" + port.Text().substr(4);
    char text[16] = {};
    const int fd = ::open((folder + "/devnum").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        struct stat st {};
        // A folder with no devnum file counts as still there; no folder at all counts as gone.
        return ::stat(folder.c_str(), &st) == 0;  // no devnum to compare: trust the list
    }
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // An empty or failed read counts as still there; atoi() reads "7\n" as 7 and compares it with
    // the listed address.
    return n <= 0 || std::atoi(text) == address;
}

// The description a programmer answers; empty when it does not answer.
std::string DescriptionOf(libusb_device* device) {
    // Opens a handle of its own and closes it before the text is measured; a board that cannot be
    // opened gives an empty description.
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) {
        return {};
    }
    unsigned char text[kDescriptionSize] = {};
    const int got = libusb_control_transfer(handle, kVendorIn, kCmdGetDescription, 0, 0, text,
                                            sizeof text, kControlTimeoutMs);
    libusb_close(handle);
    std::size_t length = 0;
    // The text ends at the first NUL or at the bytes received; a failed request (got below 0)
    // gives an empty text.
    while (got > 0 && length < static_cast<std::size_t>(got) && text[length] != 0) {
        ++length;
    }
    return std::string(reinterpret_cast<const char*>(text), length);
}

}  // namespace

UsbPort_t PortOf(libusb_device* device) {
    UsbPort_t port;
    port.Bus = libusb_get_bus_number(device);
    std::uint8_t ports[8];
    // Up to 8 port numbers; a negative depth (an error) leaves Ports empty.
    const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    port.Ports.assign(ports, ports + std::max(depth, 0));
    return port;
}

FirmwareLoader_t::FirmwareLoader_t(libusb_context* context, const BackendOptions_t& options,
                                   std::vector<UsbId_t> programmers,
                                   std::vector<FirmwareRule_t> rules)
    : context_(context),
      options_(options),
      programmers_(std::move(programmers)),
      rules_(std::move(rules)) {}

bool FirmwareLoader_t::IsProgrammer(const UsbId_t& id) const {
    return std::find(programmers_.begin(), programmers_.end(), id) != programmers_.end();
}

std::vector<FirmwareLoader_t::Board_t> FirmwareLoader_t::Boards(bool withDefaultIds) const {
    std::vector<Board_t> boards;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != 0) {
            continue;
        }
        const UsbId_t id{descriptor.idVendor, descriptor.idProduct};
        // Programmers are always left out, even when a rule names their ids; the bare chip ids
        // count only when withDefaultIds is set.
        if (IsProgrammer(id) || (!RuleFor(rules_, id) && !(withDefaultIds && id == kBareFx2lp))) {
            continue;
        }
        Board_t board{PortOf(list[i]), id, libusb_get_device_address(list[i])};
        // libusb may still list an unplugged device; sysfs decides whether it is kept.
        if (StillThere(board.Port, board.Address)) {
            boards.push_back(std::move(board));
        }
    }
    if (list) {
        libusb_free_device_list(list, 1);
    }
    // Port paths compare number by number: 1-4 comes before 1-4.2, which comes before 1-5.
    std::sort(boards.begin(), boards.end(), [](const Board_t& a, const Board_t& b) {
        return a.Port.Bus != b.Port.Bus ? a.Port.Bus < b.Port.Bus : a.Port.Ports < b.Port.Ports;
    });
    return boards;
}

std::string FirmwareLoader_t::RuleFile(const FirmwareRule_t& rule) const {
    // A FirmwareFile option replaces every rule's file; the true argument goes with the messages
    // that also name the working folder.
    if (!options_.FirmwareFile.empty()) {
        return firmware::FindFirmwareFile(options_.FirmwareFile, options_.FirmwareFolders, true);
    }
    return firmware::FindFirmwareFile(rule.File, options_.FirmwareFolders, false);
}

void FirmwareLoader_t::LoadConfigured() {
    if (rules_.empty()) {
        return;
    }
    for (const Board_t& board : Boards(false)) {
        // Never null: Boards(false) keeps only boards that have a rule.
        const FirmwareRule_t* rule = RuleFor(rules_, board.Id);
        const std::string path = RuleFile(*rule);
        if (path.empty()) {
            continue;  // Waiting() says which file is missing
        }
        const std::string port = board.Port.Text();
        // Failures are remembered by bus and address; a replugged board gets a new address, so it
        // is tried again.
        const std::string tried = AddressNote(board.Port, board.Address);
        {
            // A board that failed stays as it was: loading it again at every list would cost
            // the wait each time. It is tried again when it is plugged in again.
            std::lock_guard<std::mutex> guard(mutex_);
            if (std::find(failedBoards_.begin(), failedBoards_.end(), tried) !=
                failedBoards_.end()) {
                continue;
            }
        }
        try {
            Load(board, path);
            std::lock_guard<std::mutex> guard(mutex_);
            // A successful load clears an earlier failure recorded for this port.
            failures_.erase(port);
        } catch (const std::exception& e) {
            std::lock_guard<std::mutex> guard(mutex_);
            // failures_ keeps the last reason per port text for Waiting(); failedBoards_ gains one
            // entry per failed board.
            failures_[port] = e.what();
            failedBoards_.push_back(tried);
        }
    }
    // A board another process was loading when the list was made is back when its lock is
    // free.
    WaitForLoadsInProgress(options_.LockFolder);
}

std::vector<WaitingBoard_t> FirmwareLoader_t::Waiting() {
    std::vector<WaitingBoard_t> waiting;
    // Boards(true) also lists bare boards without a rule; they are given no firmware name.
    for (const Board_t& board : Boards(true)) {
        WaitingBoard_t info;
        info.Port = board.Port.Text();
        info.Ids = UsbIdText(board.Id);
        if (const FirmwareRule_t* rule = RuleFor(rules_, board.Id)) {
            info.Firmware = options_.FirmwareFile.empty() ? rule->File : options_.FirmwareFile;
            if (RuleFile(*rule).empty()) {
                info.Detail = info.Firmware + " is not in " +
                              (options_.FirmwareFile.empty()
                                   ? firmware::FolderList(options_.FirmwareFolders)
                                   : std::string("the working folder or ") +
                                         firmware::FolderList(options_.FirmwareFolders));
            }
        }
        std::lock_guard<std::mutex> guard(mutex_);
        // A recorded load failure replaces the missing-file detail.
        if (const auto failed = failures_.find(info.Port); failed != failures_.end()) {
            info.Detail = failed->second;
        }
        waiting.push_back(std::move(info));
    }
    return waiting;
}

void FirmwareLoader_t::LoadByHand(const std::string& port, const std::string& file) {
    UsbPort_t where;
    if (!ParseUsbPort(port, where)) {
        throw glo::Exception_t(
            GLO_HERE, "'" + port + "' is not a USB port path such as usb:1-4 or usb:1-4.2");
    }
    const std::string path = firmware::FindFirmwareFile(file, options_.FirmwareFolders, true);
    if (path.empty()) {
        throw glo::Exception_t(GLO_HERE, "The firmware file " + file +
                                             " is not in the working folder or " +
                                             firmware::FolderList(options_.FirmwareFolders) + ".");
    }
    // Only a board from Boards(true) is loaded: one with a rule or the bare ids that is not a
    // programmer.
    for (const Board_t& board : Boards(true)) {
        if (board.Port == where) {
            Load(board, path);
            return;
        }
    }
    // Not a board waiting for firmware: say what is there.
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    std::string there;
    // Stops at the first device at the port, to say what it is in the error.
    for (ssize_t i = 0; i < n && there.empty(); ++i) {
        libusb_device_descriptor descriptor{};
        if (PortOf(list[i]) == where && libusb_get_device_descriptor(list[i], &descriptor) == 0) {
            there = UsbIdText({descriptor.idVendor, descriptor.idProduct});
        }
    }
    if (list) {
        libusb_free_device_list(list, 1);
    }
    if (there.empty()) {
        throw glo::Exception_t(GLO_HERE, "There is no USB device at " + where.Text() + ".");
    }
    UsbId_t id;
    ParseUsbId(there, id);
    if (IsProgrammer(id)) {
        throw glo::Exception_t(GLO_HERE, "The device at " + where.Text() + " (" + there +
                                             ") already runs programmer firmware.");
    }
    throw glo::Exception_t(GLO_HERE, "The device at " + where.Text() + " (" + there +
                                         ") is not a board waiting for firmware; if it is one, "
                                         "add 'load " +
                                         there + " FILE' to programmers.conf.");
}

void FirmwareLoader_t::Load(const Board_t& board, const std::string& path) {
    // The whole file is checked before the board is touched.
    const auto segments = firmware::ReadIntelHexFile(path);
    const std::string port = board.Port.Text();
    // The lock is held until Load() returns, through AwaitProgrammer(), so a second process gets
    // it only after the board came back and then finds the note.
    const PortLock_t lock(options_.LockFolder, port);
    if (JustLoaded(lock.Noted(), board.Port, board.Address)) {
        AwaitProgrammer(board, path);  // another process has loaded this board
        return;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    libusb_device* device = nullptr;
    // The device is looked up again under the lock, by port and address; the reference taken here
    // keeps it valid after the list is freed.
    for (ssize_t i = 0; i < n && !device; ++i) {
        if (PortOf(list[i]) == board.Port && libusb_get_device_address(list[i]) == board.Address) {
            device = libusb_ref_device(list[i]);
        }
    }
    if (list) {
        libusb_free_device_list(list, 1);
    }
    if (!device) {
        throw glo::Exception_t(GLO_HERE, "The board at " + port + " left before " + path +
                                             " could be loaded into it.");
    }
    // The device reference is dropped on the failing path and on the normal one.
    try {
        const Open_t open(device, port);
        const auto failed = [&](const char* step, int error) {
            return glo::Exception_t(GLO_HERE, "Loading " + path + " into the board at " + port +
                                                  " failed " + step + ": " +
                                                  libusb_strerror(error) + ".");
        };
        // Writing 1 to CPUCS holds the CPU before any segment is written.
        const std::uint8_t hold = 1;
        if (const int r = WriteRam(open.Get(), kCpucs, &hold, 1); r != 0) {
            throw failed("holding its CPU", r);
        }
        for (const auto& segment : segments) {
            if (const int r = WriteRam(open.Get(), segment.Address, segment.Bytes.data(),
                                       segment.Bytes.size());
                r != 0) {
                throw failed("writing its RAM", r);
            }
        }
        // The firmware may take the board off the bus before this request is answered.
        const std::uint8_t run = 0;
        // Writing 0 starts the CPU; the result is ignored.
        static_cast<void>(WriteRam(open.Get(), kCpucs, &run, 1));
    } catch (...) {
        libusb_unref_device(device);
        throw;
    }
    libusb_unref_device(device);
    // Noted before AwaitProgrammer(), so a process waiting for this lock finds the note when it
    // gets it.
    lock.Note(LoadNote(board.Port, board.Address));
    AwaitProgrammer(board, path);
}

// Polls the device list for a device at the same port path with a new address; the old address is
// the unloaded board still listed.
void FirmwareLoader_t::AwaitProgrammer(const Board_t& board, const std::string& path) const {
    const std::string port = board.Port.Text();
    const auto end = std::chrono::steady_clock::now() + kComeBackLimit;
    while (true) {
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_, &list);
        std::string other;
        std::string description;
        bool back = false;
        // Stops at the first programmer or the first other device found at the port.
        for (ssize_t i = 0; i < n && !back && other.empty(); ++i) {
            libusb_device_descriptor descriptor{};
            if (PortOf(list[i]) != board.Port ||
                libusb_get_device_address(list[i]) == board.Address ||
                libusb_get_device_descriptor(list[i], &descriptor) != 0) {
                continue;
            }
            const UsbId_t id{descriptor.idVendor, descriptor.idProduct};
            if (IsProgrammer(id)) {
                back = true;
                description = DescriptionOf(list[i]);
            } else {
                other = UsbIdText(id);
            }
        }
        if (list) {
            libusb_free_device_list(list, 1);
        }
        if (back) {
            const auto version = firmware::FirmwareVersionOf(description);
            // A description with no readable version is accepted; only a set version below
            // kRequiredVersion fails.
            if (version.IsSet() && version.Get() < firmware::kRequiredVersion) {
                throw glo::Exception_t(GLO_HERE,
                                       "The programmer at " + port + " runs firmware version " +
                                           version.Get().Text() + " (from " + path +
                                           "); this program needs version " +
                                           firmware::kRequiredVersion.Text() + " or later.");
            }
            return;
        }
        if (!other.empty()) {
            // A device with other ids fails at once instead of waiting out the deadline.
            throw glo::Exception_t(GLO_HERE, "The board at " + port + " came back as " + other +
                                                 " after " + path +
                                                 " was loaded, which is not a configured "
                                                 "programmer's vendor:product pair.");
        }
        // Checked after a list without a result, so each loop looks at least once before giving
        // up.
        if (std::chrono::steady_clock::now() >= end) {
            throw glo::Exception_t(GLO_HERE, "The board at " + port +
                                                 " did not come back as a programmer within 5 s "
                                                 "after " +
                                                 path + " was loaded.");
        }
        std::this_thread::sleep_for(kLookEvery);
    }
}

}  // namespace usb
