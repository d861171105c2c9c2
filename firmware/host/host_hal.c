/*
 * Stands in for the board's hardware in the host build. NAND calls go to an attached chip model,
 * each bulk endpoint is a ring of HOST_BUFFERS packets, and time is a tick counter that moves only
 * when a busy chip is polled or a packet crosses the bus. host_hal_attach must run first: it sets
 * the model and clears the queues, halt, flush count and clock. The test side feeds OUT packets
 * with host_out_give and drains IN packets with host_in_take, while the command handler reaches
 * the same queues through the hal_ calls.
 */
#include "host_hal.h"

#include <string.h>

#include "fw_core.h"

/* Packet i of the queue sits in slot (head + i) % HOST_BUFFERS, so with four buffers, head 3 and
   count 2 the next free slot is 1. */
typedef struct {
    uint8_t data[HOST_BUFFERS][HOST_PACKET_MAX];
    uint16_t length[HOST_BUFFERS];
    uint8_t head;  /* oldest packet */
    uint8_t count; /* packets held */
} queue_t;

static nand_model_t* nand;
static queue_t in_queue;
static queue_t out_queue;
static int32_t out_halted;
static uint32_t in_flushes;
static uint32_t now;       /* ticks */
static uint32_t bus_rate;  /* bytes a millisecond; 0: no time */
static uint32_t bus_carry; /* byte-microseconds short of the next tick */

void host_hal_attach(nand_model_t* model) {
    nand = model;
    memset(&in_queue, 0, sizeof in_queue);
    memset(&out_queue, 0, sizeof out_queue);
    out_halted = 0;
    in_flushes = 0;
    now = 0;
    bus_rate = 0;
    bus_carry = 0;
}

void host_hal_set_bus(uint32_t bytes_per_ms) {
    bus_rate = bytes_per_ms;
    bus_carry = 0;
}

uint32_t host_now(void) {
    return now;
}

static void elapse(uint32_t ticks) {
    now += ticks;
    nand_model_elapse(nand, ticks);
}

/* A packet of length bytes crosses the bus. */
static void travel(uint16_t length) {
    /* At 40000 bytes a millisecond, a 512-byte packet adds 512000, elapses 12 ticks and carries
       32000 into the next packet; a rate of 0 makes packets cost no time. */
    if (bus_rate != 0) {
        bus_carry += (uint32_t)length * 1000u;
        elapse(bus_carry / bus_rate);
        bus_carry %= bus_rate;
    }
}

void hal_nand_select(uint8_t chip) {
    nand_model_select(nand, chip);
}

void hal_nand_deselect(void) {
    nand_model_select(nand, 0xFF);
}

void hal_nand_command(uint8_t command) {
    nand_model_command(nand, command);
}

void hal_nand_address(uint8_t address) {
    nand_model_address(nand, address);
}

void hal_nand_write_bytes(const uint8_t* source, uint16_t count) {
    uint16_t i;
    for (i = 0; i < count; ++i) {
        nand_model_write(nand, source[i]);
    }
}

void hal_nand_read_bytes(uint8_t* destination, uint16_t count) {
    uint16_t i;
    for (i = 0; i < count; ++i) {
        destination[i] = nand_model_read(nand);
    }
}

uint8_t hal_nand_ready(void) {
    if (nand_model_ready(nand)) {
        return 1;
    }
    /* Only busy polls move the clock here, so a loop waiting on ready() advances time one tick
       each turn. */
    elapse(1); /* a poll of a busy chip takes time */
    return 0;
}

uint16_t hal_ms(void) {
    /* A tick is a thousandth of a millisecond, and the result wraps at 65536 like the board's
       counter. */
    return (uint16_t)(now / 1000u);
}

uint8_t* hal_in_buffer(void) {
    if (in_queue.count == HOST_BUFFERS) {
        return 0;
    }
    /* Null once every slot holds a packet the host has not taken, as a full endpoint on the board. */
    return in_queue.data[(in_queue.head + in_queue.count) % HOST_BUFFERS];
}

void hal_in_commit(uint16_t length) {
    /* Fills the slot the preceding hal_in_buffer call handed out. */
    in_queue.length[(in_queue.head + in_queue.count) % HOST_BUFFERS] = length;
    ++in_queue.count;
}

void hal_in_flush(void) {
    /* Only count is cleared; the flush is tallied for host_in_flushes. */
    in_queue.count = 0;
    ++in_flushes;
}

uint16_t hal_out_length(void) {
    return out_queue.count == 0 ? 0 : out_queue.length[out_queue.head];
}

const uint8_t* hal_out_buffer(void) {
    return out_queue.data[out_queue.head];
}

void hal_out_release(void) {
    if (out_queue.count != 0) {
        out_queue.head = (uint8_t)((out_queue.head + 1) % HOST_BUFFERS);
        --out_queue.count;
    }
}

void hal_out_flush(void) {
    out_queue.count = 0;
}

void hal_out_stall(void) {
    out_halted = 1;
}

int32_t host_in_take(uint8_t* destination) {
    uint16_t length;
    /* Returns the packet's length, or -1 when none waits; bus time is charged after the copy. */
    if (in_queue.count == 0) {
        return -1;
    }
    length = in_queue.length[in_queue.head];
    memcpy(destination, in_queue.data[in_queue.head], length);
    in_queue.head = (uint8_t)((in_queue.head + 1) % HOST_BUFFERS);
    --in_queue.count;
    travel(length);
    return length;
}

int32_t host_out_give(const uint8_t* source, uint16_t length) {
    uint8_t slot;
    /* Returns -1 while halted, 0 when every slot is full, 1 when the packet is taken. */
    if (out_halted) {
        return -1;
    }
    if (out_queue.count == HOST_BUFFERS) {
        return 0;
    }
    if (length == 0) {
        return 1; /* a zero-length packet carries nothing up */
    }
    slot = (uint8_t)((out_queue.head + out_queue.count) % HOST_BUFFERS);
    memcpy(out_queue.data[slot], source, length);
    out_queue.length[slot] = length;
    ++out_queue.count;
    travel(length);
    return 1;
}

void host_bus_reset(uint16_t packet_size) {
    /* The halt is lifted before the handler sees the reset, as a real bus reset clears it. */
    out_halted = 0;
    fw_bus_reset(packet_size);
}

void host_out_clear_halt(void) {
    out_halted = 0;
}

int32_t host_out_halted(void) {
    return out_halted;
}

uint32_t host_in_flushes(void) {
    return in_flushes;
}
