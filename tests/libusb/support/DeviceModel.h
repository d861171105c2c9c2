#pragma once
// What stands behind an emulated programmer's USB engine (EmulatedProgrammer.h): the
// programmer's firmware as the wire sees it, vendor requests on EP0 and packets on the two
// bulk endpoints. The engine turns the host's URBs into these calls and the answers back into
// URB results; a model knows nothing of URBs or the host's buffers, and of transfers only
// when one begins.
//
// The engine calls Vendor, TakeIn, GiveOut, ClearHalt, BusReset and TransferBegins from its
// worker threads, several at once (EP0, IN and OUT each have one); a model serialises them as
// it needs.
// Interrupt may come from any thread while another call is under way.

#include <cstdint>

namespace usbtest {

class DeviceModel_t {
public:
    static constexpr int kStall = -1;   // the request, or the endpoint, answers with a STALL
    static constexpr int kGone = -2;    // the device has dropped off the bus
    static constexpr int kNotYet = -3;  // no packet ready, or no room for one: ask again later

    virtual ~DeviceModel_t() = default;

    // The bus reset that enumerates the device (at plug-in) and every later one; packet is
    // the bulk packet size the speed gives (512 or 64). 0, or kGone.
    virtual int BusReset(std::uint16_t packet) = 0;

    // A vendor request, bmRequestType 0x40 (to the device) or 0xC0 (from it). For one to the
    // device, data holds its data stage of length bytes; for one from it the model writes up
    // to length bytes of its answer there. Returns the bytes answered (0 for a request to the
    // device), kStall or kGone.
    virtual int Vendor(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                       std::uint16_t index, std::uint8_t* data, std::uint16_t length) = 0;

    // The next packet of the bulk IN endpoint, at most one packet size, into out: its length
    // (0: a zero-length packet), kNotYet, kStall or kGone.
    virtual int TakeIn(std::uint8_t* out) = 0;

    // A packet for the bulk OUT endpoint (length at most one packet size; 0: a zero-length
    // packet): 0 when the endpoint took it, kNotYet while its buffers are full, kStall when
    // it is halted, kGone.
    virtual int GiveOut(const std::uint8_t* data, std::uint16_t length) = 0;

    // The host cleared the halt of the endpoint with this address.
    virtual void ClearHalt(std::uint8_t endpoint) = 0;

    // The engine starts on a transfer the host submitted (a vendor request, or a bulk
    // transfer on either pipe), before its first packet. For a model that keeps time, what
    // passed since the last transfer was the host's.
    virtual void TransferBegins() {}

    // The engine no longer waits for the call under way on pipe 0 (TakeIn) or pipe 1
    // (GiveOut): a model that blocks there returns soon. Nothing changes for a model that
    // never blocks.
    virtual void Interrupt(unsigned pipe) { static_cast<void>(pipe); }
};

}  // namespace usbtest
