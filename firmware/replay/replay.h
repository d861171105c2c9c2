/* The replay runner's script: operations, one byte each, with their operands (16-bit values
 * big-endian). */
#ifndef REPLAY_H
#define REPLAY_H

#include <stdint.h>

#include "fw_hal.h"

#define OP_END 0x00u
#define OP_CARD 0x01u       /* maker, device, chips: what the stub chips answer */
#define OP_INIT 0x02u       /* packet size: fw_init */
#define OP_RESET 0x03u      /* packet size: a bus reset */
#define OP_VENDOR 0x04u     /* type, request, length, data stage when to the device */
#define OP_OUT 0x05u        /* length, seed: one bulk OUT transfer */
#define OP_IN 0x06u         /* count: take that many IN packets */
#define OP_POLL 0x07u       /* count: main-loop steps */
#define OP_FAIL 0x08u       /* the next status read says fail */
#define OP_STUCK 0x09u      /* flag: the chips stay busy */
#define OP_CLEAR_HALT 0x0Au /* the host clears the OUT halt */

extern const uint8_t FW_CODE replay_script[];

#endif
