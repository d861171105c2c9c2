#pragma once
// The bench: a folder holding up to 32 simulated programmers and their cards.
//
//   <bench>/bench.lock          locked while a process changes the bench (BenchLock_t)
//   <bench>/programmer-N.conf   an attached programmer N (key=value lines)
//   <bench>/programmer-N.lock   locked by the process that uses programmer N; holds its pid
//   <bench>/programmer-N.faults the fault layer's counts from the last use of programmer N
//   <bench>/cards/NAME.card     a card (usb/sim/CardFormat.h)

#include <cstdint>
#include <string>
#include <vector>

#include "glo/Optional.h"
#include "usb/device/FaultPlan.h"

namespace usb::sim {

// The faults of one programmer: the plan of the fault layer the "sim" backend puts around
// the simulator (usb/sim/SimBackend.h). Its seed also seeds the noise bad blocks read back.
using Faults_t = usb::FaultPlan_t;

struct Timing_t {
    bool Enabled = false;
    std::uint32_t ReadMicros = 25;       // per page read
    std::uint32_t ProgramMicros = 200;   // per page programmed
    std::uint32_t EraseMicros = 2000;    // per block erased
    std::uint32_t TransferKBps = 20000;  // bulk transfer speed, kilobytes per second

    friend bool operator==(const Timing_t&, const Timing_t&) = default;
};

struct ProgrammerConfig_t {
    std::string Description;  // at most 64 bytes
    std::string Card;         // name of the inserted card; empty when none
    Faults_t Faults;
    Timing_t Timing;
};

inline constexpr std::size_t kMaxDescription = 64;
inline constexpr char kDefaultDescription[] =
    "Cardwright Simulated HS Card Programmer Software Version 1.00";

class Bench_t {
public:
    explicit Bench_t(std::string folder);

    const std::string& Folder() const noexcept { return folder_; }

    // When the folder does not exist yet, makes it with programmer 0 holding a blank card
    // "card0" (maker 0x98, device 0x75, two chips). Returns true when it made it.
    bool EnsureExists() const;
    // Makes the folder (and cards/) if missing, empty.
    void MakeFolder() const;

    bool IsAttached(unsigned number) const;
    std::vector<unsigned> Attached() const;
    // Raises glo::Exception_t when programmer number is not attached or its file is bad.
    ProgrammerConfig_t Load(unsigned number) const;
    void Save(unsigned number, const ProgrammerConfig_t& config) const;
    void Detach(unsigned number) const;

    // The fault layer's counts from the last use of programmer number; empty when there are
    // none (or the file is unreadable).
    glo::Optional_t<usb::FaultCounts_t> LoadFaultCounts(unsigned number) const;
    void SaveFaultCounts(unsigned number, const usb::FaultCounts_t& counts) const;

    std::string ConfigPath(unsigned number) const;
    std::string LockPath(unsigned number) const;
    std::string BenchLockPath() const;
    std::string FaultCountsPath(unsigned number) const;
    // Raises glo::Exception_t for a name that is not a plain card name.
    std::string CardPath(const std::string& cardName) const;
    std::vector<std::string> Cards() const;
    // The programmer holding the card, if any.
    glo::Optional_t<unsigned> HolderOf(const std::string& cardName) const;

private:
    std::string folder_;
};

// Card names: letters, digits, '.', '_' and '-', not starting with '.', at most 64 characters.
bool IsValidCardName(const std::string& name);

// One change of the bench at a time: a process that changes what the bench holds (makes a
// card, attaches or detaches a programmer, inserts or ejects a card, sets faults or timing,
// flips a bit) holds this lock, an exclusive flock on the bench's lock file, from before it
// looks at the bench until its change is made. Two processes that would put one card into
// two programmers are then one after the other, and the second sees the first's change.
class BenchLock_t {
public:
    // Waits for the lock, up to timeoutMs; raises glo::Exception_t when another process keeps
    // it longer, win::FileError_t when the lock file cannot be opened.
    explicit BenchLock_t(const Bench_t& bench, std::uint32_t timeoutMs = 10000);
    ~BenchLock_t();
    BenchLock_t(const BenchLock_t&) = delete;
    BenchLock_t& operator=(const BenchLock_t&) = delete;

private:
    int fd_ = -1;
};

// The exclusive use of a programmer by this process: a write lock on the whole of its lock
// file (an open-file-description lock, so that another process can test it without taking
// it, and closing some other descriptor of the file never drops it).
class ProgrammerLock_t {
public:
    ProgrammerLock_t() = default;
    ~ProgrammerLock_t();
    ProgrammerLock_t(const ProgrammerLock_t&) = delete;
    ProgrammerLock_t& operator=(const ProgrammerLock_t&) = delete;

    // False with holderPid (0 when unknown) when another holder has it; raises
    // win::FileError_t when the lock file cannot be opened.
    bool TryLock(const std::string& lockPath, long& holderPid);
    // True with holderPid (0 when unknown) when some lock holds the file, this process's own
    // included; takes no lock. A missing lock file is not held.
    static bool IsHeld(const std::string& lockPath, long& holderPid);
    void Unlock() noexcept;
    bool IsLocked() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace usb::sim
