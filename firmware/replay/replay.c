/* Runs a command script (script.c) through the command handler with the hardware interface
 * stubbed: every call the handler makes on the NAND bus and the endpoints, and every answer it
 * gives the USB layer, is written to a transcript. Built by the host compiler (transcript on
 * standard output) and by sdcc for the 8051 (transcript through the s51 simulator's interface
 * at xram 0xFFFF); the two transcripts must be byte-identical. The stub NAND answers ID and
 * status reads from the script's settings and page reads from a fixed 16-bit generator. */

#include "replay.h"
#include "fw_core.h"

#ifdef __SDCC
/* Each transcript byte leaves the 8051 through this interface byte as two writes: a command
   character, then the value. */
static volatile __xdata __at(0xFFFF) uint8_t simif;
static void put(uint8_t value) {
    simif = 'w';
    simif = value;
}
static void stop(void) {
    simif = 's';
}
#else
#include <stdio.h>
static void put(uint8_t value) {
    putchar(value);
}
/* Flushed so the whole transcript is out before main returns. */
static void stop(void) {
    fflush(stdout);
}
#endif

/* Most significant byte first in both builds, so the transcript's byte order does not depend on
   either compiler's memory layout. */
static void put16(uint16_t value) {
    put((uint8_t)(value >> 8));
    put((uint8_t)value);
}

/* ---- Stub NAND ---- */

static uint8_t card_maker;
static uint8_t card_device;
static uint8_t card_chips;
/* 0xFF means no chip is selected; any selection at or past card_chips reads as absent. */
static uint8_t selected = 0xFF;
static uint8_t last_command;
static uint8_t id_position;
static uint8_t fail_next_status;
/* busy_once makes the one ready poll after a confirm or reset report busy; stuck keeps every poll
   busy. */
static uint8_t busy_once;
static uint8_t stuck;
/* Page data comes from one fixed-seed sequence, so both builds read the same bytes. */
static uint16_t noise = 0xACE1u;
/* hal_ms advances by one per call, so time passes only as often as the firmware asks for it. */
static uint16_t ms;

/* A 16-bit xorshift step, with the returned byte folding both halves. All page reads share this
   one sequence whatever their address, so each read's bytes depend on how many bytes were read
   before it. */
static uint8_t next_noise(void) {
    noise ^= (uint16_t)(noise << 7);
    noise ^= (uint16_t)(noise >> 9);
    noise ^= (uint16_t)(noise << 8);
    return (uint8_t)(noise ^ (noise >> 8));
}

void hal_nand_select(uint8_t chip) {
    put('S');
    put(chip);
    selected = chip;
}

void hal_nand_deselect(void) {
    put('D');
    selected = 0xFF;
}

void hal_nand_command(uint8_t command) {
    put('C');
    put(command);
    last_command = command;
    /* Every command restarts the ID byte count. */
    id_position = 0;
    /* Read, program and erase confirms, and reset, make the next ready poll report busy. */
    if (command == 0x30 || command == 0x10 || command == 0xD0 || command == 0xFF) {
        busy_once = 1;
    }
}

void hal_nand_address(uint8_t address) {
    put('A');
    put(address);
}

void hal_nand_write_bytes(const uint8_t FW_XDATA* source, uint16_t count) {
    put('W');
    put16(count);
    while (count != 0) {
        put(*source++);
        --count;
    }
}

void hal_nand_read_bytes(uint8_t FW_XDATA* destination, uint16_t count) {
    put('R');
    put16(count);
    while (count != 0) {
        uint8_t value;
        /* A missing chip takes precedence over everything else: after OP_CARD with chips 0, every
           read is 0xFF. */
        if (selected >= card_chips) {
            value = 0xFF; /* nothing answers */
        } else if (last_command == 0x70) {
            /* Status reads as ready; the fail bit appears only on the first status byte after
               OP_FAIL, which then spends the flag. */
            value = (uint8_t)(0xC0u | fail_next_status);
            fail_next_status = 0;
        } else if (last_command == 0x90) {
            value = id_position == 0 ? card_maker : (id_position == 1 ? card_device : 0x00);
            ++id_position;
        } else {
            value = next_noise();
        }
        *destination++ = value;
        --count;
    }
}

uint8_t hal_nand_ready(void) {
    /* Each poll's answer is logged, so the transcript shows how often the firmware waited. */
    uint8_t ready = (uint8_t) !(stuck || busy_once);
    busy_once = 0;
    put('B');
    put(ready);
    return ready;
}

uint16_t hal_ms(void) {
    return ms++;
}

/* ---- Stub endpoints: two packet buffers each way ---- */

#define BUFFERS 2u
#define PACKET_MAX 512u

static uint8_t FW_XDATA in_data[BUFFERS][PACKET_MAX];
static uint16_t in_length[BUFFERS];
static uint8_t in_head;
static uint8_t in_count;
static uint8_t FW_XDATA out_data[BUFFERS][PACKET_MAX];
static uint16_t out_length[BUFFERS];
static uint8_t out_head;
static uint8_t out_count;
static uint8_t out_halted;

uint8_t FW_XDATA* hal_in_buffer(void) {
    /* Returns null when both buffers hold committed packets. Otherwise it returns the slot after
       the queued ones, which hal_in_commit fills by the same index, so in_head and in_count must
       not change between the two calls. */
    if (in_count == BUFFERS) {
        return 0;
    }
    return in_data[(uint8_t)(in_head + in_count) % BUFFERS];
}

void hal_in_commit(uint16_t length) {
    put('i');
    put16(length);
    in_length[(uint8_t)(in_head + in_count) % BUFFERS] = length;
    ++in_count;
}

/* Drops every queued packet; in_head stays where it is, which is harmless because the count is now
   0. */
void hal_in_flush(void) {
    put('f');
    in_count = 0;
}

uint16_t hal_out_length(void) {
    /* 0 means no packet waits; the slot from hal_out_buffer means something only when this is
       nonzero. */
    return out_count == 0 ? 0 : out_length[out_head];
}

const uint8_t FW_XDATA* hal_out_buffer(void) {
    return out_data[out_head];
}

void hal_out_release(void) {
    put('r');
    /* A release with nothing queued is logged but changes nothing. */
    if (out_count != 0) {
        out_head = (uint8_t)((out_head + 1u) % BUFFERS);
        --out_count;
    }
}

void hal_out_flush(void) {
    put('F');
    out_count = 0;
}

void hal_out_stall(void) {
    put('X');
    /* The halt keeps out_transfer from sending more packets until OP_RESET or OP_CLEAR_HALT. */
    out_halted = 1;
}

/* ---- The script ---- */

static const uint8_t FW_CODE* pc;
static uint8_t FW_XDATA ep0[FW_EP0_SIZE];
/* The packet size from the last OP_INIT or OP_RESET, used to split OUT transfers. */
static uint16_t packet;

static uint8_t next(void) {
    return *pc++;
}

static uint16_t next16(void) {
    uint16_t value = (uint16_t)((uint16_t)next() << 8);
    return (uint16_t)(value | next());
}

static void vendor(void) {
    const uint8_t type = next();
    const uint8_t request = next();
    const uint16_t length = next16();
    uint8_t answer;
    uint8_t i;
    /* Bit 7 of the type marks a request to the host. Only requests to the device carry a data
       stage in the script, taken up to FW_EP0_SIZE bytes. */
    if (!(type & 0x80u)) {
        for (i = 0; i < length && i < FW_EP0_SIZE; ++i) {
            ep0[i] = next();
        }
    }
    put('V');
    put(request);
    answer = fw_vendor(type, request, length, ep0);
    put('=');
    put(answer);
    /* For a request to the host, answer is the count of bytes placed in ep0, which are logged
       after it; a stall logs only the answer. */
    if ((type & 0x80u) && answer != FW_STALL) {
        for (i = 0; i < answer; ++i) {
            put(ep0[i]);
        }
    }
}

/* Sends length bytes (seed + 7 i) as packets of the packet size, as the host would. */
static void out_transfer(void) {
    const uint16_t length = next16();
    const uint8_t seed = next();
    uint16_t at = 0;
    put('O');
    put16(length);
    /* A stall from the firmware ends the transfer early, and the last logged byte shows whether
       one happened. */
    while (at < length && !out_halted) {
        uint16_t n = (uint16_t)(length - at);
        uint8_t slot;
        uint16_t i;
        uint16_t polls = 0;
        if (n > packet) {
            n = packet;
        }
        /* The host waits for a free buffer by stepping the firmware, up to 1000 steps. If none
           frees, '?' is logged and the transfer is abandoned without its halt byte. */
        while (out_count == BUFFERS && polls < 1000u) {
            fw_poll();
            ++polls;
        }
        if (out_count == BUFFERS) {
            put('?');
            return;
        }
        /* Fills the slot after the queued ones, so the firmware reaches packets in the order sent. */
        slot = (uint8_t)((out_head + out_count) % BUFFERS);
        for (i = 0; i < n; ++i) {
            /* Each byte is seed + 7 × (offset mod 256), kept to 8 bits: seed 0x11 at offset 300
               gives 17 + 44 × 7 = 325, stored as 0x45. Transfers go in packet-size pieces, so 1156
               bytes at 512 go as 512, 512 and 132. */
            out_data[slot][i] = (uint8_t)(seed + (uint8_t)(at + i) * 7u);
        }
        out_length[slot] = n;
        ++out_count;
        at = (uint16_t)(at + n);
    }
    put(out_halted);
}

/* Takes count packets from the IN endpoint, polling while none waits. */
static void in_transfer(void) {
    uint8_t count = next();
    while (count != 0) {
        uint16_t polls = 0;
        uint16_t i;
        uint8_t slot;
        /* The same bounded wait as out_transfer; on a timeout, '?' follows 'I' and the packets
           still to take are dropped. */
        while (in_count == 0 && polls < 1000u) {
            fw_poll();
            ++polls;
        }
        put('I');
        if (in_count == 0) {
            put('?');
            return;
        }
        slot = in_head;
        /* Each packet logs its length high byte first, then its bytes, and frees the oldest
           buffer. */
        put16(in_length[slot]);
        for (i = 0; i < in_length[slot]; ++i) {
            put(in_data[slot][i]);
        }
        in_head = (uint8_t)((in_head + 1u) % BUFFERS);
        --in_count;
        --count;
    }
}

static void run(void) {
    uint8_t op;
    uint8_t n;
    pc = replay_script;
    for (;;) {
        op = next();
        /* Each operation code is echoed before its operands are read, so the transcripts of both
           builds line up operation by operation. */
        put(op);
        switch (op) {
            case OP_CARD:
                card_maker = next();
                card_device = next();
                card_chips = next();
                break;
            case OP_INIT:
                packet = next16();
                fw_init(packet);
                break;
            case OP_RESET:
                packet = next16();
                /* The host's halt is cleared before the firmware hears of the reset. */
                out_halted = 0;
                fw_bus_reset(packet);
                break;
            case OP_VENDOR:
                vendor();
                break;
            case OP_OUT:
                out_transfer();
                break;
            case OP_IN:
                in_transfer();
                break;
            case OP_POLL:
                n = next();
                while (n != 0) {
                    fw_poll();
                    --n;
                }
                break;
            case OP_FAIL:
                fail_next_status = 1;
                break;
            case OP_STUCK:
                stuck = next();
                break;
            case OP_CLEAR_HALT:
                out_halted = 0;
                break;
            /* OP_END, or any code not listed, ends the transcript. */
            default:
                stop();
                return;
        }
    }
}

#ifdef __SDCC
void main(void) {
    run();
    /* The 8051 build never returns from main; it waits here after stop. */
    for (;;) {
    }
}
#else
int main(void) {
    run();
    return 0;
}
#endif
