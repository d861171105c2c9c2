/* The hardware interface on the FX2LP board: the NAND socket on the 8051's ports, the bulk
 * endpoints EP6 IN (pipe 0) and EP2 OUT (pipe 1) handled by the CPU, the tick of timer 0.
 *
 * Wiring (firmware/README.md): port B = NAND I/O0-7; PD0 CLE, PD1 ALE, PD2 WE#, PD3 RE#,
 * PD4 WP#, PD5 R/B# (input, pulled up); PA0-PA3 CE# of chips 0-3. */

#include "fw_hal.h"
#include "fx2.h"
#include "fx2regs.h"

FX2_SBIT(0xB0, NAND_CLE);
FX2_SBIT(0xB1, NAND_ALE);
FX2_SBIT(0xB2, NAND_WE);
FX2_SBIT(0xB3, NAND_RE);
FX2_SBIT(0xB4, NAND_WP);
FX2_SBIT(0xB5, NAND_RB);

#define CE_MASK 0x0Fu

void fx2_nand_init(void) {
    IOA = CE_MASK; /* no chip selected */
    OEA = CE_MASK;
    IOD = 0x1C; /* CLE, ALE low; WE#, RE#, WP# high (writes allowed) */
    OED = 0x1F; /* R/B# an input */
    OEB = 0x00;
    NAND_WP = 1;
}

void hal_nand_select(uint8_t chip) {
    IOA = (uint8_t)((IOA | CE_MASK) & ~(1u << chip));
}

void hal_nand_deselect(void) {
    IOA |= CE_MASK;
}

static void latch(uint8_t value) {
    OEB = 0xFF;
    IOB = value;
    NAND_WE = 0;
    NAND_WE = 1;
}

void hal_nand_command(uint8_t command) {
    NAND_CLE = 1;
    latch(command);
    NAND_CLE = 0;
}

void hal_nand_address(uint8_t address) {
    NAND_ALE = 1;
    latch(address);
    NAND_ALE = 0;
}

void hal_nand_write_bytes(const uint8_t __xdata* source, uint16_t count) {
    OEB = 0xFF;
    while (count != 0) {
        IOB = *source++;
        NAND_WE = 0;
        NAND_WE = 1;
        --count;
    }
}

void hal_nand_read_bytes(uint8_t __xdata* destination, uint16_t count) {
    OEB = 0x00;
    while (count != 0) {
        NAND_RE = 0;
        *destination++ = IOB;
        NAND_RE = 1;
        --count;
    }
}

uint8_t hal_nand_ready(void) {
    return NAND_RB;
}

uint16_t hal_ms(void) {
    uint16_t now;
    ET0 = 0;
    now = fx2_ticks;
    ET0 = 1;
    return now;
}

/* ---- EP6 IN ---- */

uint8_t __xdata* hal_in_buffer(void) {
    if (EP2468STAT & EP6_FULL) {
        return 0;
    }
    return (uint8_t __xdata*)EP6FIFOBUF;
}

void hal_in_commit(uint16_t length) {
    EP6BCH = (uint8_t)(length >> 8);
    SYNCDELAY;
    EP6BCL = (uint8_t)length;
    SYNCDELAY;
}

void hal_in_flush(void) {
    FIFORESET = FIFORESET_NAKALL;
    SYNCDELAY;
    FIFORESET = 0x06;
    SYNCDELAY;
    FIFORESET = 0x00;
    SYNCDELAY;
}

/* ---- EP2 OUT ---- */

uint16_t hal_out_length(void) {
    uint16_t length;
    while (!(EP2468STAT & EP2_EMPTY)) {
        length = ((uint16_t)EP2BCH << 8) | EP2BCL;
        if (length != 0) {
            return length;
        }
        EP2BCL = PKT_SKIP; /* a zero-length packet: nothing to take */
        SYNCDELAY;
    }
    return 0;
}

const uint8_t __xdata* hal_out_buffer(void) {
    return (const uint8_t __xdata*)EP2FIFOBUF;
}

void hal_out_release(void) {
    EP2BCL = PKT_SKIP;
    SYNCDELAY;
}

void hal_out_flush(void) {
    FIFORESET = FIFORESET_NAKALL;
    SYNCDELAY;
    FIFORESET = 0x02;
    SYNCDELAY;
    OUTPKTEND = PKT_SKIP | 0x02; /* arm both buffers */
    SYNCDELAY;
    OUTPKTEND = PKT_SKIP | 0x02;
    SYNCDELAY;
    FIFORESET = 0x00;
    SYNCDELAY;
}

void hal_out_stall(void) {
    EP2CS |= EPCS_STALL;
}
