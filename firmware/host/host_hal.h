/* The hardware interface of the command handler on the host: the NAND bus goes to a chip
 * model, the endpoints are queues of packets the host side of a test takes and gives, the
 * millisecond tick counts its readings. */
#ifndef HOST_HAL_H
#define HOST_HAL_H

#include <stdint.h>

#include "nand_model.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Packet buffers per endpoint, as on the board (double buffering). */
#define HOST_BUFFERS 2u
#define HOST_PACKET_MAX 512u

/* Connects the model (not owned) and empties both endpoints. */
void host_hal_attach(nand_model_t* model);

/* The host's side of the IN endpoint: copies the oldest committed packet out and returns
 * its length, or -1 when none waits. */
int32_t host_in_take(uint8_t* destination);
/* The host's side of the OUT endpoint: 1 when the packet was accepted, 0 while every buffer
 * is full, -1 while the endpoint is halted. */
int32_t host_out_give(const uint8_t* source, uint16_t length);
/* A USB bus reset at the given packet size: halts are cleared, then the firmware is told. */
void host_bus_reset(uint16_t packet_size);
/* The host clears the OUT endpoint's halt. */
void host_out_clear_halt(void);
int32_t host_out_halted(void);
/* Counts of endpoint flushes, for tests. */
uint32_t host_in_flushes(void);

#ifdef __cplusplus
}
#endif

#endif
