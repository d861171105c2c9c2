/* The programmer's command handler (docs/usb-protocol.md): vendor requests, the raw page
 * streams on the bulk pipes, erasing in the main loop, bus reset. Single-threaded: the USB
 * layer calls these from its main loop, never from an interrupt. */
#ifndef FW_CORE_H
#define FW_CORE_H

#include <stdint.h>

#include "fw_hal.h"

/* Version reported by GetDescription and in bcdDevice. */
#define FW_VERSION_MAJOR 1
#define FW_VERSION_MINOR 0

/* Chip enables the board wires. */
#ifndef FW_CHIP_LIMIT
#define FW_CHIP_LIMIT 4
#endif

/* Largest vendor request data stage the core takes or gives. */
#define FW_EP0_SIZE 64

/* fw_vendor's answer when the request is refused: the USB layer stalls EP0. */
#define FW_STALL 0xFFu

/* Once at start-up: resets every chip and starts idle with the given packet size. */
void fw_init(uint16_t packet_size);

/* A USB bus reset; packet_size is the bulk packet size of the speed it negotiated (512 or
 * 64). */
void fw_bus_reset(uint16_t packet_size);

/* A vendor request to the device (request_type 0x40) or from it (0xC0). For a request to
 * the device, data holds its data stage of length bytes (length <= FW_EP0_SIZE, else the
 * USB layer refuses it unseen); for one from it, the core writes its answer there (room for
 * FW_EP0_SIZE bytes). Returns the bytes of the answer (0 for a request to the device) or
 * FW_STALL. */
uint8_t fw_vendor(uint8_t request_type, uint8_t request, uint16_t length, uint8_t FW_XDATA* data);

/* One step of the work in hand (a packet of the read stream, a packet of the write stream,
 * one block of an erase); returns at once when there is none. */
void fw_poll(void);

#endif
