/* The hardware the command handler reaches, and nothing more: the NAND bus, the two bulk
 * endpoints and a millisecond tick. The board build (firmware/fx2) drives these from the
 * 8051's ports and the USB engine; the host build (firmware/host) from a NAND chip model and
 * endpoint queues; the replay build (firmware/replay) logs every call to a transcript. */
#ifndef FW_HAL_H
#define FW_HAL_H

#include <stdint.h>

/* Memory space of endpoint and page buffers: external RAM on the 8051, plain memory
 * elsewhere. */
#ifdef __SDCC
#define FW_XDATA __xdata
#define FW_CODE __code
#else
#define FW_XDATA
#define FW_CODE
#endif

/* NAND bus. select() takes CE# of one chip low (every other high); deselect() takes all
 * high. command() and address() latch one byte with CLE or ALE; write_bytes() clocks bytes
 * in with WE#, read_bytes() clocks them out with RE#. ready() is R/B#: nonzero when ready. */
void hal_nand_select(uint8_t chip);
void hal_nand_deselect(void);
void hal_nand_command(uint8_t command);
void hal_nand_address(uint8_t address);
void hal_nand_write_bytes(const uint8_t FW_XDATA* source, uint16_t count);
void hal_nand_read_bytes(uint8_t FW_XDATA* destination, uint16_t count);
uint8_t hal_nand_ready(void);

/* Milliseconds since start, wrapping at 65536. */
uint16_t hal_ms(void);

/* The bulk IN endpoint (pipe 0). hal_in_buffer() gives the buffer of the next packet, or a
 * null pointer while every buffer still waits for the host; hal_in_commit() hands it to the
 * host with length bytes; hal_in_flush() discards every packet the host has not taken. */
uint8_t FW_XDATA* hal_in_buffer(void);
void hal_in_commit(uint16_t length);
void hal_in_flush(void);

/* The bulk OUT endpoint (pipe 1). hal_out_length() is the length of the oldest packet
 * received and not released (0: none; a zero-length packet is released by the layer below
 * and never shown); hal_out_release() gives its buffer back to the endpoint; hal_out_flush()
 * discards every packet received; hal_out_stall() halts the endpoint until the host clears
 * the halt or resets the bus. */
uint16_t hal_out_length(void);
const uint8_t FW_XDATA* hal_out_buffer(void);
void hal_out_release(void);
void hal_out_flush(void);
void hal_out_stall(void);

#endif
