/*
 * Tests dio::Stack_t, the byte stack that carries a call's arguments and results, and
 * dio::LocalAccessPoint_t, which dispatches calls to objects registered on the same thread. The
 * checks pin, through Bytes, the byte layout of numbers, strings, optionals and vectors. They also
 * pin the error text of a pop that asks for more than is held, and the hex dump format. A small
 * doubling reference shows the calling convention: the method number is on top with the arguments
 * below it, and the callee leaves its result under the echoed method number.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dio/BadStackException.h"
#include "dio/Exception.h"
#include "dio/LocalAccessPoint.h"
#include "dio/ObjectId.h"
#include "dio/RemoteReference.h"
#include "dio/Stack.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StackTest, FixedSizeValuesAreLittleEndianWithTheLastByteOnTop) {
    dio::Stack_t s;
    s.PushValue<std::uint32_t>(0x01020304);
    // Bytes lists the stack from the bottom, so the low byte comes first and the high byte is on
    // top.
    EXPECT_EQ(s.Bytes(), (Bytes{0x04, 0x03, 0x02, 0x01}));
    s.PushValue<std::uint16_t>(0xBEEF);
    s.PushValue<std::int8_t>(-2);
    // Pops must come in the reverse order of the pushes and with the same widths.
    EXPECT_EQ(s.PopValue<std::int8_t>(), -2);
    EXPECT_EQ(s.PopValue<std::uint16_t>(), 0xBEEF);
    EXPECT_EQ(s.PopValue<std::uint32_t>(), 0x01020304u);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(StackTest, StringsPutTheFirstCharacterOnTop) {
    dio::Stack_t s;
    s.PushValue<std::uint8_t>(7);
    const Bytes before = s.Bytes();
    s.PushString("ab");
    // From the bottom: the earlier 7, then a zero, then the characters from last to first, so a
    // pop meets 'a' first.
    EXPECT_EQ(s.Bytes(), (Bytes{7, 0, 'b', 'a'}));
    EXPECT_EQ(s.PopString(), "ab");
    EXPECT_EQ(s.Bytes(), before);
    s.PushString("");
    // An empty string still round-trips.
    EXPECT_EQ(s.PopString(), "");
}

TEST(StackTest, OptionalsAndVectors) {
    dio::Stack_t s;
    s.PushOptional(glo::Optional_t<std::uint32_t>(0x401000));
    // The optional's four value bytes come first, with a 1 flag on top. The empty optional pushed
    // next pops as not set.
    EXPECT_EQ(s.Bytes(), (Bytes{0x00, 0x10, 0x40, 0x00, 1}));
    s.PushOptional({});
    s.PushVector({1, 2, 3});
    // Vectors pop in reverse push order, so the empty one comes off first.
    s.PushVector({});
    EXPECT_TRUE(s.PopVector().empty());
    EXPECT_EQ(s.PopVector(), (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_FALSE(s.PopOptional().IsSet());
    EXPECT_EQ(*s.PopOptional(), 0x401000u);
    EXPECT_TRUE(s.IsEmpty());

    // A count larger than what is held is refused before anything is read.
    s.PushValue<std::uint32_t>(0x40000000);
    // A count of 0x40000000 needs far more bytes than the four held, so PopVector throws.
    EXPECT_THROW(s.PopVector(), dio::BadStackException_t);
}

TEST(StackTest, PoppingTooMuchReportsSizesAndDump) {
    dio::Stack_t s;
    s.PushValue<std::uint16_t>(0x0201);
    std::uint32_t v = 0;
    try {
        // Asking for four bytes with two held throws. The message gives both sizes and a dump of
        // the held bytes.
        s.Pop(&v, 4);
        FAIL() << "no exception";
    } catch (const dio::BadStackException_t& e) {
        // Each dump line has a four-digit hex offset, then sixteen three-character slots with
        // unused slots filled by spaces, then two spaces and a newline.
        EXPECT_EQ(std::string(e.what()),
                  "Requested Data Size: 4\nStack Size: 2\nStack Contents:\n0000: 01 02 " +
                      std::string(14 * 3, ' ') + "  \n");
    }
    Bytes seventeen(17);
    for (std::size_t i = 0; i < seventeen.size(); ++i) {
        seventeen[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    // Seventeen bytes fill one line and put the last byte on a second line at offset 0010. The
    // values wrap, so the 17th byte is 00.
    EXPECT_EQ(dio::DumpStackBytes(seventeen),
              "0000: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF   \n"
              "0010: 00 " +
                  std::string(15 * 3, ' ') + "  \n");
    // An empty input dumps nothing.
    EXPECT_EQ(dio::DumpStackBytes({}), "");
}

// Doubles a 32-bit argument; method 0 only.
class DoublerRef_t : public dio::ReferenceIntf_t {
public:
    void Call(dio::Stack_t& s) override {
        // The method number is popped first. Any method but 0, or anything left on the stack after
        // the one argument, throws.
        const auto method = s.PopValue<std::uint32_t>();
        if (method != 0) {
            throw dio::Exception_t(GLO_HERE);
        }
        const auto arg = s.PopValue<std::uint32_t>();
        if (!s.IsEmpty()) {
            throw dio::Exception_t(GLO_HERE);
        }
        s.PushValue<std::uint32_t>(arg * 2);
        // The result goes under the echoed method number, so the caller pops the method first.
        s.PushValue<std::uint32_t>(method);
    }
    void CallSecondary(dio::Stack_t& s) override { Call(s); }
};

TEST(LocalAccessPointTest, SameThreadCallsEchoAndRefuseUnknownIds) {
    DoublerRef_t doubler;
    dio::LocalAccessPoint_t local;
    local.Register(dio::kProgressDlgId, doubler);
    // Registering the same id twice throws.
    EXPECT_THROW(local.Register(dio::kProgressDlgId, doubler), dio::Exception_t);

    dio::RemoteReference_t ref(dio::kProgressDlgId, local);
    dio::Stack_t s;
    s.PushValue<std::uint32_t>(21);
    // The caller pushes the arguments first and the method number last, so the method is on top.
    s.PushValue<std::uint32_t>(0);
    ref.Call(s);
    EXPECT_EQ(s.PopValue<std::uint32_t>(), 0u);
    EXPECT_EQ(s.PopValue<std::uint32_t>(), 42u);
    EXPECT_TRUE(s.IsEmpty());

    // Calling an id with nothing registered throws.
    dio::RemoteReference_t unknown({9, 1}, local);
    dio::Stack_t u;
    u.PushValue<std::uint32_t>(0);
    EXPECT_THROW(unknown.Call(u), dio::Exception_t);

    local.Unregister(dio::kProgressDlgId);
    // Unregistering an id that is already removed throws as well.
    EXPECT_THROW(local.Unregister(dio::kProgressDlgId), dio::Exception_t);
    // {1, 9} sorts before {2, 1}, so the first field outranks the second.
    EXPECT_LT((dio::ObjectId{1, 9}), (dio::ObjectId{2, 1}));
}

}  // namespace
