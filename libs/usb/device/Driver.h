#pragma once
// The programmer's kernel driver as the layers above see it: open a programmer by its device
// name, then issue the general-purpose driver's I/O control requests on the handle. A backend
// (the simulated programmer, or real programmers) implements Driver_t. There is no
// process-wide driver: the tools make one from the backend table (usb/backends/Backends.h) and hand
// it to everything that talks to programmers; tests compose their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb {

// I/O control codes of the driver requests (device type unknown, buffered method).
inline constexpr std::uint32_t kIoctlBulkRead = 0x0022204E;       // function 0x813
inline constexpr std::uint32_t kIoctlBulkWrite = 0x00222051;      // function 0x814
inline constexpr std::uint32_t kIoctlVendorRequest = 0x00222059;  // function 0x816
inline constexpr std::uint32_t kIoctlAbortPipe = 0x0022203D;      // function 0x80F
inline constexpr std::uint32_t kIoctlResetDevice = 0x00222031;    // function 0x80C

// Pipes of the programmer: raw pages and acknowledgements come in on 0, raw pages go out on 1.
inline constexpr std::uint32_t kPipeIn = 0;
inline constexpr std::uint32_t kPipeOut = 1;

// A power gate's answer before one block erase or page program.
struct PowerState_t {
    bool Holds = true;       // the operation may happen
    double Done = 0;         // when the power fails in it: the share of it done, 0..1
    std::uint64_t Seed = 0;  // when the power fails in it: which bits of it get done
};
using PowerGate_t = std::function<PowerState_t()>;

// One open programmer. Requests may come from several threads at once (the abort path uses a
// second handle on another thread); a backend serialises them as it needs. A handle stays
// usable after the driver that opened it is gone.
class DriverHandle_t {
public:
    virtual ~DriverHandle_t() = default;

    // One I/O control request. inBuffer/inSize: the request's input; outBuffer/outSize: its
    // output (for a bulk write, the data to send). On success returns true with the bytes
    // moved in returned; on failure returns false with the calling thread's last error set
    // (win::SetLastError) in the Windows numbering.
    virtual bool Control(std::uint32_t code, const void* inBuffer, std::uint32_t inSize,
                         void* outBuffer, std::uint32_t outSize, std::uint32_t& returned) = 0;

    // True while the system still knows the handle (for failure reports).
    virtual bool IsValid() const = 0;

    // Bulk requests started ahead. A backend that can have more than one bulk transfer on the
    // wire answers true and implements BeginBulk/FinishBulk; the transfer queue
    // (usb/device/TransferQueue.h) then keeps two started, so that the next one is on its way
    // the moment the one before it ends. Others carry out one Control request at a time.
    virtual bool StartsBulkAhead() const { return false; }
    // Starts a bulk read or write (code kIoctlBulkRead or kIoctlBulkWrite; the buffer stays
    // valid until it is finished) and returns at once with a token for FinishBulk. Transfers
    // begun on a pipe move their bytes in the order begun, and each is finished exactly once,
    // in that order; while some are unfinished the pipe takes no other request but an abort.
    virtual std::uint64_t BeginBulk(std::uint32_t code, std::uint32_t pipe, void* buffer,
                                    std::uint32_t length);
    // Waits for the oldest begun transfer and answers as Control would for it (the last error
    // and FailureDetail are the calling thread's). When one fails, the transfers begun after
    // it on its pipe are cancelled: they move nothing more and fail when finished.
    virtual bool FinishBulk(std::uint64_t token, std::uint32_t& returned);

    // What the backend knows of why the calling thread's last failed request on this handle
    // failed beyond its error code (a stall, an overflow, a time-out, in words); empty when
    // nothing.
    virtual std::string FailureDetail() const { return {}; }

    // For backends that model the card's power supply (the simulator does): gate is asked
    // before each block erase and page program the programmer carries out, on the thread of
    // the request, and an answer whose Holds is false means the power fails during that
    // operation (the card keeps exactly the operations before it and Done of this one; the
    // programmer is then gone). The gate applies to the programmer, not only to this handle,
    // until its last handle closes. Returns false when the backend has no such model; the
    // fault layer then cuts the power at request level instead.
    virtual bool SetPowerGate(PowerGate_t gate) {
        static_cast<void>(gate);
        return false;
    }
};

// What enumeration tells about one attached programmer.
struct ProgrammerInfo_t {
    enum class State_t {
        Free,      // this process can open it
        InUse,     // another process has it open
        Unusable,  // it is there but cannot be opened (Detail says why)
    };

    std::string DeviceName;
    State_t State = State_t::Free;
    long HolderPid = 0;       // the process that has it, when InUse and known; else 0
    std::string Description;  // what GetDescription answers; empty when not known
    std::string Detail;       // why it cannot be opened
    std::string Location;     // where it is attached ("bus 1 port 2.3"); empty when unknown
    // The port path it sits at ("usb:1-2.3", usb/device/UsbPort.h), which Open also takes as its
    // name; empty when the backend has no port paths.
    std::string Port;
};

// A board that runs no programmer firmware yet: an EZ-USB chip with the chip maker's ids or
// with the ids of a configured load rule (usb/device/UsbIds.h).
struct WaitingBoard_t {
    std::string Port;      // "usb:BUS-PORT.PORT...", the port path it sits at
    std::string Ids;       // "04b4:8613"
    std::string Firmware;  // the configured firmware file; empty when none is configured
    std::string Detail;    // why it still waits (a load that failed); empty when not known
};

class Driver_t {
public:
    virtual ~Driver_t() = default;

    // Boards attached that wait for firmware, in port order. A backend that loads firmware
    // loads what is configured when it enumerates; what is listed here is what is left.
    virtual std::vector<WaitingBoard_t> WaitingBoards() { return {}; }

    // Loads the firmware file (Intel HEX) into the board at port ("usb:1-4.2"), then waits for
    // it to come back as a configured programmer at the same port. Raises glo::Exception_t
    // naming the port (and the file, line and reason for a bad file; nothing is written
    // then); a backend that cannot load firmware raises too.
    virtual void LoadFirmware(const std::string& port, const std::string& file);

    // The attached programmers in number order, found and described without opening any of
    // them for exclusive use: enumerating never makes another process's Open fail, and a
    // programmer another process has is reported as InUse rather than left out.
    virtual std::vector<ProgrammerInfo_t> Enumerate() = 0;

    // Opens a programmer for exclusive use by this process. deviceName is its device name or,
    // with a backend that knows where programmers are attached, its port path ("usb:1-2.3"),
    // which keeps naming the same socket when other programmers come and go. On failure
    // returns null with the last error set (2 when there is no such programmer, 32 when
    // another process uses it) and, where it helps the operator, an explanation in detail.
    virtual std::unique_ptr<DriverHandle_t> Open(const std::string& deviceName,
                                                 std::string& detail) = 0;
};

}  // namespace usb
