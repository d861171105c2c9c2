/* The hardware interface of the command handler on the host: the NAND bus goes to a chip
 * model, the endpoints are queues of packets the host side of a test takes and gives.
 *
 * Time is a virtual clock of ticks (a tick stands for a microsecond; hal_ms() reads it in
 * thousands). It runs on while the firmware polls a busy chip (one tick a poll) and while a
 * packet travels the bus (host_out_give and host_in_take, at the rate host_hal_set_bus sets),
 * and the chip model's busy time runs with it. So the chip works while the bus moves data,
 * but the bus does not move data while the firmware waits for the chip: the host side runs
 * between the firmware's steps, not beside them. */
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

/* Connects the model (not owned), empties both endpoints, sets the clock to 0 and the bus
 * to take no time. */
void host_hal_attach(nand_model_t* model);
/* The bus moves bytes_per_ms bytes a millisecond (0: packets take no time). */
void host_hal_set_bus(uint32_t bytes_per_ms);
/* Ticks since host_hal_attach. */
uint32_t host_now(void);

/* The host's side of the IN endpoint: copies the oldest committed packet out and returns
 * its length, or -1 when none waits. The clock runs on by the packet's time on the bus. */
int32_t host_in_take(uint8_t* destination);
/* The host's side of the OUT endpoint: 1 when the packet was accepted (the clock runs on by
 * its time on the bus), 0 while every buffer is full, -1 while the endpoint is halted. */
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
