/* The differential run's script: every request of the command set, good and malformed,
 * streams both ways at both packet sizes, a program and an erase whose status fails, a chip
 * that stays busy, bus resets, a missing card, and addresses that need all 32 bits. */

#include "replay.h"

#define W16(x) (uint8_t)((x) >> 8), (uint8_t)(x)
#define B32(x) (uint8_t)((x) >> 24), (uint8_t)((x) >> 16), (uint8_t)((x) >> 8), (uint8_t)(x)
#define TO 0x40
#define FROM 0xC0
#define START_READ 0x81
#define GET_CARD_ID 0x82
#define END_READ 0x83
#define ERASE_BLOCKS 0x85
#define START_WRITE 0x86
#define END_WRITE 0x87
#define GET_DESCRIPTION 0x8A
#define START(request, chip, cycles, address, length) \
    OP_VENDOR, TO, request, W16(10), chip, cycles, B32(address), B32(length)
#define ERASE(chip, cycles, address, count, block) \
    OP_VENDOR, TO, ERASE_BLOCKS, W16(14), chip, cycles, B32(address), B32(count), B32(block)
#define END(request) OP_VENDOR, TO, request, W16(0)
#define GET(request, length) OP_VENDOR, FROM, request, W16(length)

/* 64 MiB chips (0x76): 512-byte pages, 16 KiB blocks, 4 address cycles, 3 for erase. */
#define BLOCK76 0x4000ul

/* clang-format off */
const uint8_t FW_CODE replay_script[] = {
    OP_CARD, 0xEC, 0x76, 2,
    OP_INIT, W16(512),
    GET(GET_DESCRIPTION, 64),
    GET(GET_DESCRIPTION, 20),
    GET(GET_CARD_ID, 4),
    /* Refused requests. */
    GET(GET_CARD_ID, 8),
    OP_VENDOR, TO, GET_CARD_ID, W16(0),
    OP_VENDOR, TO, 0x84, W16(0),
    START(START_READ, 0, 4, 0x100ul, 512ul),
    START(START_READ, 0, 4, 0x04000000ul, 512ul),
    START(START_READ, 0, 3, 0ul, 512ul),
    START(START_READ, 0, 4, 0ul, 2048ul),
    START(START_READ, 2, 4, 0ul, 512ul),
    OP_VENDOR, TO, START_READ, W16(9), 0, 4, B32(0ul), 0, 0, 2,
    OP_VENDOR, TO, END_READ, W16(1), 0,
    ERASE(0, 3, 0ul, 1ul, BLOCK76 / 2),
    ERASE(0, 2, 0ul, 1ul, BLOCK76),
    ERASE(0, 3, 4095ul * BLOCK76, 2ul, BLOCK76),
    ERASE(0, 3, BLOCK76, 0xFFFFFFFFul, BLOCK76),
    /* A read stream near the end of chip 1, read flag false. */
    START(START_READ, 1, 4, 0x03FFBE00ul, 0x80000200ul),
    OP_IN, 3,
    OP_VENDOR, FROM, GET_CARD_ID, W16(4),
    OP_IN, 1,
    END(END_READ),
    /* A write stream: two pages and a part page. */
    START(START_WRITE, 0, 4, BLOCK76, 512ul),
    OP_OUT, W16(1156), 0x11,
    END(END_WRITE),
    /* A write whose program fails: the pipe halts, EndWrite is refused, then all is well. */
    START(START_WRITE, 0, 4, 2ul * BLOCK76, 512ul),
    OP_FAIL,
    OP_OUT, W16(528), 0x22,
    OP_POLL, 4,
    OP_CLEAR_HALT,
    OP_OUT, W16(100), 0x33,
    OP_POLL, 2,
    END(END_WRITE),
    END(END_WRITE),
    /* A write with a request between its pages, then a program that fails while the host
     * sends on. */
    START(START_WRITE, 0, 4, 3ul * BLOCK76, 512ul),
    OP_OUT, W16(1056), 0x66,
    GET(GET_CARD_ID, 4),
    OP_OUT, W16(528), 0x77,
    OP_FAIL,
    OP_OUT, W16(1056), 0x88,
    OP_POLL, 1,
    END(END_WRITE),
    /* Erases: the middle block fails its status; the last block of the chip. */
    ERASE(1, 3, 2ul * BLOCK76, 3ul, BLOCK76),
    OP_IN, 1,
    OP_FAIL,
    OP_IN, 2,
    ERASE(1, 3, 4095ul * BLOCK76, 1ul, BLOCK76),
    OP_IN, 1,
    /* An erase stopped by the next request after two blocks. */
    ERASE(0, 3, 0ul, 100ul, BLOCK76),
    OP_POLL, 10,
    START(START_READ, 0, 4, 0ul, 512ul),
    OP_IN, 1,
    /* A chip that stays busy. */
    OP_STUCK, 1,
    ERASE(0, 3, 5ul * BLOCK76, 1ul, BLOCK76),
    OP_IN, 1,
    OP_STUCK, 0,
    /* Full speed after a bus reset, then high speed again. */
    OP_RESET, W16(64),
    START(START_READ, 0, 4, 0x1000ul, 512ul),
    OP_IN, 3,
    START(START_WRITE, 1, 4, 0x03FFFC00ul, 512ul),
    OP_OUT, W16(1056), 0x44,
    OP_RESET, W16(512),
    OP_POLL, 3,
    GET(GET_DESCRIPTION, 64),
    /* Large pages (0xDA, 256 MiB): 2048-byte pages, five address cycles. */
    OP_CARD, 0x98, 0xDA, 1,
    GET(GET_CARD_ID, 4),
    START(START_READ, 0, 5, 0x0FFE0000ul, 2048ul),
    OP_IN, 5,
    START(START_WRITE, 0, 5, 0x0FFC0000ul, 2048ul),
    OP_OUT, W16(2112), 0x55,
    END(END_WRITE),
    ERASE(0, 3, 0x0FFE0000ul, 1ul, 0x20000ul),
    OP_IN, 1,
    /* No card. */
    OP_CARD, 0xFF, 0xFF, 0,
    GET(GET_CARD_ID, 4),
    START(START_READ, 0, 5, 0ul, 2048ul),
    OP_END,
};
/* clang-format on */
