/* The FX2LP board build: clock, ports, endpoints and timer set up, the board comes on the bus
 * afresh with this firmware's descriptors, and the main loop serves set-up packets and bus
 * resets and gives the command handler its steps. USB events are polled, not interrupts; only
 * the millisecond tick is an interrupt. */

#include "fw_core.h"
#include "fx2.h"
#include "fx2regs.h"

/* Timer 0 at CLKOUT/12 = 4 MHz: 4000 counts a millisecond. */
#define TICK_RELOAD (65536u - 4000u)
/* How long the board stays off the bus when it comes on with its own descriptors. */
#define RENUMERATE_MS 1000u

volatile uint16_t fx2_ticks;

void timer0_isr(void) __interrupt(1) {
    TH0 = (uint8_t)(TICK_RELOAD >> 8);
    TL0 = (uint8_t)TICK_RELOAD;
    ++fx2_ticks;
}

static void endpoints_init(void) {
    REVCTL = REVCTL_DYN_OUT_ENH_PKT;
    SYNCDELAY;
    EP1OUTCFG = EPCFG_INVALID;
    SYNCDELAY;
    EP1INCFG = EPCFG_INVALID;
    SYNCDELAY;
    EP2CFG = EPCFG_BULK_OUT_512_DOUBLE;
    SYNCDELAY;
    EP4CFG = EPCFG_INVALID;
    SYNCDELAY;
    EP6CFG = EPCFG_BULK_IN_512_DOUBLE;
    SYNCDELAY;
    EP8CFG = EPCFG_INVALID;
    SYNCDELAY;
    hal_in_flush();
    hal_out_flush();
}

void main(void) {
    uint8_t irq;
    uint16_t start;
    CPUCS = CPUCS_48MHZ;
    SYNCDELAY;
    IFCONFIG = IFCONFIG_PORTS;
    SYNCDELAY;
    PORTACFG = 0;
    fx2_nand_init();
    endpoints_init();

    CKCON &= (uint8_t)~0x08u; /* timer 0 at CLKOUT/12 */
    TMOD = (uint8_t)((TMOD & 0xF0u) | 0x01u);
    TH0 = (uint8_t)(TICK_RELOAD >> 8);
    TL0 = (uint8_t)TICK_RELOAD;
    ET0 = 1;
    TR0 = 1;
    EA = 1;

    /* Off the bus and on again, answering requests ourselves from now on. */
    USBCS |= USBCS_DISCON | USBCS_RENUM;
    start = hal_ms();
    while ((uint16_t)(hal_ms() - start) < RENUMERATE_MS) {
    }
    USBIRQ = 0xFF;
    USBCS &= (uint8_t)~USBCS_DISCON;

    fw_init(64);
    for (;;) {
        irq = USBIRQ;
        if (irq & (USBIRQ_URES | USBIRQ_HSGRANT)) {
            USBIRQ = (uint8_t)(irq & (USBIRQ_URES | USBIRQ_HSGRANT));
            fx2_usb_reset();
        }
        if (irq & USBIRQ_SUDAV) {
            USBIRQ = USBIRQ_SUDAV;
            fx2_usb_setup();
        }
        fw_poll();
    }
}
