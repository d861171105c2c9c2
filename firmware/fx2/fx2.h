/* What the board build's files share. */
#ifndef FX2_H
#define FX2_H

#include <stdint.h>

/* Milliseconds, counted by timer 0's interrupt. */
extern volatile uint16_t fx2_ticks;

void fx2_nand_init(void);
/* USB descriptors and standard requests (fx2_usb.c). */
void fx2_usb_setup(void);
void fx2_usb_reset(void);

#endif
