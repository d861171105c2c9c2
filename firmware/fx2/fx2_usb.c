/* USB on the FX2LP: descriptors (docs/usb-protocol.md, "Descriptors"), the standard
 * requests of chapter 9 that the firmware answers itself (the chip answers SET_ADDRESS and its
 * loader request), and the vendor requests handed to the command handler. Every descriptor fits
 * one 64-byte EP0 packet and is sent from EP0BUF. */

#include "fw_core.h"
#include "fx2.h"
#include "fx2regs.h"

#ifndef FW_VID
#define FW_VID 0x1209u
#endif
#ifndef FW_PID
#define FW_PID 0x0001u
#endif

#define LO(x) ((uint8_t)((x)&0xFFu))
#define HI(x) ((uint8_t)(((x) >> 8) & 0xFFu))

#define DESC_DEVICE 1u
#define DESC_CONFIGURATION 2u
#define DESC_STRING 3u
#define DESC_QUALIFIER 6u
#define DESC_OTHER_SPEED 7u

#define EP_IN 0x86u
#define EP_OUT 0x02u

/* clang-format off */
static const uint8_t __code device_descriptor[18] = {
    18, DESC_DEVICE, 0x00, 0x02, /* USB 2.0 */
    0x00, 0x00, 0x00,            /* class per interface */
    64,                          /* EP0 packet size */
    LO(FW_VID), HI(FW_VID), LO(FW_PID), HI(FW_PID),
    FW_VERSION_MINOR, FW_VERSION_MAJOR, /* bcdDevice */
    1, 2, 0,                     /* manufacturer, product, no serial */
    1,
};

static const uint8_t __code qualifier_descriptor[10] = {
    10, DESC_QUALIFIER, 0x00, 0x02, 0x00, 0x00, 0x00, 64, 1, 0,
};

/* The configuration; the endpoints' packet sizes are filled in for the speed asked. */
static const uint8_t __code configuration_descriptor[32] = {
    9, DESC_CONFIGURATION, 32, 0, 1, 1, 0, 0x80, 50, /* bus powered, 100 mA */
    9, 4, 0, 0, 2, 0xFF, 0x00, 0x00, 0,              /* interface 0: vendor, 2 endpoints */
    7, 5, EP_IN, 0x02, 0x00, 0x02, 0,                /* bulk IN, 512 */
    7, 5, EP_OUT, 0x02, 0x00, 0x02, 0,               /* bulk OUT, 512 */
};
/* clang-format on */

static const char __code manufacturer[] = "Cardwright";
static const char __code product[] = "Open Card Programmer";

static uint8_t configuration;

static uint8_t high_speed(void) {
    return (uint8_t)((USBCS & USBCS_HSM) != 0);
}

static uint8_t copy_code(const uint8_t __code* source, uint8_t length) {
    uint8_t i;
    for (i = 0; i < length; ++i) {
        EP0BUF[i] = source[i];
    }
    return length;
}

static uint8_t string_descriptor(const char __code* text) {
    uint8_t n = 2;
    while (*text != '\0' && n < 64) {
        EP0BUF[n++] = (uint8_t)*text++;
        EP0BUF[n++] = 0;
    }
    EP0BUF[0] = n;
    EP0BUF[1] = DESC_STRING;
    return n;
}

/* Puts the descriptor asked for into EP0BUF; its length, or 0 when there is none. */
static uint8_t descriptor(uint8_t type, uint8_t index) {
    uint8_t n;
    uint8_t fast;
    switch (type) {
        case DESC_DEVICE:
            return copy_code(device_descriptor, sizeof device_descriptor);
        case DESC_QUALIFIER:
            return copy_code(qualifier_descriptor, sizeof qualifier_descriptor);
        case DESC_CONFIGURATION:
        case DESC_OTHER_SPEED:
            n = copy_code(configuration_descriptor, sizeof configuration_descriptor);
            EP0BUF[1] = type;
            fast = high_speed();
            if (type == DESC_OTHER_SPEED) {
                fast = (uint8_t)!fast;
            }
            EP0BUF[22] = EP0BUF[29] = (uint8_t)(fast ? 0x00 : 64);
            EP0BUF[23] = EP0BUF[30] = (uint8_t)(fast ? 0x02 : 0x00);
            return n;
        case DESC_STRING:
            if (index == 0) {
                EP0BUF[0] = 4;
                EP0BUF[1] = DESC_STRING;
                EP0BUF[2] = 0x09; /* English (United States) */
                EP0BUF[3] = 0x04;
                return 4;
            }
            if (index == 1) {
                return string_descriptor(manufacturer);
            }
            if (index == 2) {
                return string_descriptor(product);
            }
            return 0;
        default:
            return 0;
    }
}

/* The control and status register of an endpoint address, or a null pointer. */
static volatile uint8_t __xdata* endpoint_cs(uint8_t address) {
    switch (address) {
        case 0x00:
        case 0x80:
            return &EP0CS;
        case EP_IN:
            return &EP6CS;
        case EP_OUT:
            return &EP2CS;
        default:
            return 0;
    }
}

static void reset_toggle(uint8_t address) {
    TOGCTL = (uint8_t)((address & 0x0Fu) | ((address & 0x80u) ? TOGCTL_IN : 0u));
    TOGCTL = (uint8_t)(TOGCTL | TOGCTL_RESET);
}

/* A standard request: the bytes of its IN data stage in EP0BUF, 0 for none, FW_STALL. */
static uint8_t standard(uint8_t type, uint8_t request, uint8_t value_lo, uint8_t value_hi,
                        uint8_t index_lo) {
    volatile uint8_t __xdata* cs;
    switch (request) {
        case 0x00: /* GET_STATUS */
            EP0BUF[0] = 0;
            EP0BUF[1] = 0;
            if ((type & 0x1Fu) == 2) {
                cs = endpoint_cs(index_lo);
                if (!cs) {
                    return FW_STALL;
                }
                EP0BUF[0] = (uint8_t)(*cs & EPCS_STALL);
            }
            return 2;
        case 0x01: /* CLEAR_FEATURE */
        case 0x03: /* SET_FEATURE */
            if ((type & 0x1Fu) != 2) {
                return 0; /* device remote wake-up, test modes: nothing to do */
            }
            cs = endpoint_cs(index_lo);
            if (!cs || value_lo != 0) {
                return FW_STALL;
            }
            if (request == 0x03) {
                *cs |= EPCS_STALL;
            } else if (index_lo != 0x00 && index_lo != 0x80) {
                *cs &= (uint8_t)~EPCS_STALL;
                reset_toggle(index_lo);
            }
            return 0;
        case 0x05: /* SET_ADDRESS: the chip takes the address itself */
            return 0;
        case 0x06: /* GET_DESCRIPTOR */ {
            uint8_t n = descriptor(value_hi, value_lo);
            return n == 0 ? FW_STALL : n;
        }
        case 0x08: /* GET_CONFIGURATION */
            EP0BUF[0] = configuration;
            return 1;
        case 0x09: /* SET_CONFIGURATION */
            if (value_lo > 1) {
                return FW_STALL;
            }
            configuration = value_lo;
            fx2_usb_reset();
            return 0;
        case 0x0A: /* GET_INTERFACE */
            EP0BUF[0] = 0;
            return 1;
        case 0x0B: /* SET_INTERFACE */
            if (value_lo != 0 || index_lo != 0) {
                return FW_STALL;
            }
            fx2_usb_reset();
            return 0;
        default:
            return FW_STALL;
    }
}

/* After a bus reset or a (re)configuration: halts and data toggles cleared, buffers emptied,
 * the command handler told the packet size. */
void fx2_usb_reset(void) {
    EP2CS &= (uint8_t)~EPCS_STALL;
    EP6CS &= (uint8_t)~EPCS_STALL;
    reset_toggle(EP_IN);
    reset_toggle(EP_OUT);
    fw_bus_reset(high_speed() ? 512u : 64u);
}

void fx2_usb_setup(void) {
    const uint8_t type = SETUPDAT[0];
    const uint8_t request = SETUPDAT[1];
    const uint16_t length = ((uint16_t)SETUPDAT[7] << 8) | SETUPDAT[6];
    uint8_t answer;
    if ((type & 0x60u) == 0x40u) {
        if (length > FW_EP0_SIZE) {
            answer = FW_STALL;
        } else {
            if (!(type & 0x80u) && length != 0) {
                EP0BCH = 0;
                EP0BCL = 0; /* take the data stage */
                SYNCDELAY;
                while (EP0CS & EP0CS_BUSY) {
                }
            }
            answer = fw_vendor(type, request, length, (uint8_t __xdata*)EP0BUF);
        }
    } else if ((type & 0x60u) == 0x00u) {
        answer = standard(type, request, SETUPDAT[2], SETUPDAT[3], SETUPDAT[4]);
    } else {
        answer = FW_STALL;
    }
    if (answer == FW_STALL) {
        EP0CS |= EPCS_STALL;
    } else if (type & 0x80u) {
        if (answer > length) {
            answer = (uint8_t)length;
        }
        EP0BCH = 0;
        SYNCDELAY;
        EP0BCL = answer;
        SYNCDELAY;
    }
    EP0CS |= EP0CS_HSNAK; /* end the status stage */
}
