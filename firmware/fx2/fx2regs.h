/* The FX2LP (CY7C68013A) registers this firmware uses, from the chip's technical reference:
 * special function registers of its 8051 core, and the USB and endpoint registers mapped into
 * external data memory at 0xE600 and up. sdcc only. */
#ifndef FX2REGS_H
#define FX2REGS_H

#include <stdint.h>

#define FX2_XREG(address, name) __xdata __at(address) volatile uint8_t name
#define FX2_SFR(address, name) __sfr __at(address) name
#define FX2_SBIT(address, name) __sbit __at(address) name

/* ---- Special function registers ---- */
FX2_SFR(0x80, IOA);
FX2_SFR(0x88, TCON);
FX2_SFR(0x89, TMOD);
FX2_SFR(0x8A, TL0);
FX2_SFR(0x8C, TH0);
FX2_SFR(0x8E, CKCON);
FX2_SFR(0x90, IOB);
FX2_SFR(0xA8, IE);
FX2_SFR(0xB0, IOD);
FX2_SFR(0xB2, OEA);
FX2_SFR(0xB3, OEB);
FX2_SFR(0xB5, OED);

FX2_SBIT(0x8C, TR0); /* TCON.4: timer 0 runs */
FX2_SBIT(0xA9, ET0); /* IE.1: timer 0 interrupt */
FX2_SBIT(0xAF, EA);  /* IE.7: interrupts */

/* ---- Clock, interface and endpoint set-up ---- */
FX2_XREG(0xE600, CPUCS);
FX2_XREG(0xE601, IFCONFIG);
FX2_XREG(0xE604, FIFORESET);
FX2_XREG(0xE60B, REVCTL);
FX2_XREG(0xE610, EP1OUTCFG);
FX2_XREG(0xE611, EP1INCFG);
FX2_XREG(0xE612, EP2CFG);
FX2_XREG(0xE613, EP4CFG);
FX2_XREG(0xE614, EP6CFG);
FX2_XREG(0xE615, EP8CFG);
FX2_XREG(0xE649, OUTPKTEND);
FX2_XREG(0xE670, PORTACFG);

/* ---- USB control ---- */
FX2_XREG(0xE65C, USBIE);
FX2_XREG(0xE65D, USBIRQ);
FX2_XREG(0xE680, USBCS);
FX2_XREG(0xE683, TOGCTL);

/* ---- Endpoints ---- */
FX2_XREG(0xE68A, EP0BCH);
FX2_XREG(0xE68B, EP0BCL);
FX2_XREG(0xE690, EP2BCH);
FX2_XREG(0xE691, EP2BCL);
FX2_XREG(0xE698, EP6BCH);
FX2_XREG(0xE699, EP6BCL);
FX2_XREG(0xE6A0, EP0CS);
FX2_XREG(0xE6A3, EP2CS);
FX2_XREG(0xE6A5, EP6CS);
FX2_XREG(0xE6A8, EP2468STAT);
__xdata __at(0xE6B8) volatile uint8_t SETUPDAT[8];
__xdata __at(0xE740) volatile uint8_t EP0BUF[64];
__xdata __at(0xF000) volatile uint8_t EP2FIFOBUF[1024];
__xdata __at(0xF800) volatile uint8_t EP6FIFOBUF[1024];

/* CPUCS: CPU clock 48 MHz. */
#define CPUCS_48MHZ 0x10u
/* IFCONFIG: internal interface clock at 48 MHz, ports mode. */
#define IFCONFIG_PORTS 0xC0u
/* REVCTL: OUT endpoints armed by the firmware, enhanced packet handling. */
#define REVCTL_DYN_OUT_ENH_PKT 0x03u
/* EPxCFG: valid, direction IN, bulk, 512-byte buffers, double buffering. */
#define EPCFG_BULK_OUT_512_DOUBLE 0xA2u
#define EPCFG_BULK_IN_512_DOUBLE 0xE2u
#define EPCFG_INVALID 0x00u
/* FIFORESET: NAK all transfers while endpoints are reset. */
#define FIFORESET_NAKALL 0x80u
/* OUTPKTEND / EPxBCL: skip (give the buffer back to the USB side). */
#define PKT_SKIP 0x80u
/* USBIRQ. */
#define USBIRQ_SUDAV 0x01u
#define USBIRQ_URES 0x10u
#define USBIRQ_HSGRANT 0x20u
/* USBCS. */
#define USBCS_HSM 0x80u
#define USBCS_DISCON 0x08u
#define USBCS_RENUM 0x02u
/* EPxCS and EP0CS. */
#define EPCS_STALL 0x01u
#define EP0CS_BUSY 0x02u
#define EP0CS_HSNAK 0x80u
/* EP2468STAT. */
#define EP2_EMPTY 0x01u
#define EP6_FULL 0x20u
/* TOGCTL. */
#define TOGCTL_IN 0x10u
#define TOGCTL_RESET 0x20u

/* Some endpoint registers need a few cycles between writes at 48 MHz. */
#define SYNCDELAY __asm__("nop\n nop\n nop\n nop")

#endif
