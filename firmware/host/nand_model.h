/* A NAND card at the level of its bus: up to four identical chips behind one data bus, each
 * answering the commands the programmer uses (reset, read ID, read page, program page,
 * erase block, read status) with busy times, and keeping the rules a firmware must follow.
 * Time is virtual: the chip stays busy for a number of ticks that its user lets pass with
 * nand_model_elapse (the host endpoints count one tick as a microsecond).
 * Breaking a rule is counted as a violation and recorded; the chip still does what real
 * NAND does (a second program ANDs the bits into the page). Factory bad blocks fail their
 * program and erase status and keep nothing. The caller owns the pages' bytes. */
#ifndef NAND_MODEL_H
#define NAND_MODEL_H

#include <stdint.h>

#define NAND_MODEL_CHIPS 4u
#define NAND_MODEL_PAGE_MAX 2112u
#define NAND_MODEL_STUCK 0xFFFFu

/* What a violation was. */
enum {
    NAND_OK = 0,
    NAND_BUSY_COMMAND,  /* a command other than status or reset while busy */
    NAND_BUSY_DATA,     /* data clocked while busy */
    NAND_NO_CHIP,       /* a bus cycle with no chip selected */
    NAND_BAD_SEQUENCE,  /* an address, data or confirm cycle out of its sequence */
    NAND_PROGRAM_TWICE, /* a page programmed again without an erase */
    NAND_PROGRAM_PART   /* a program confirmed with fewer bytes than a raw page */
};

typedef struct {
    /* Set by the caller before nand_model_init. */
    uint8_t maker;
    uint8_t device;
    uint8_t chips;      /* 1..NAND_MODEL_CHIPS; chip enables past it answer nothing */
    uint8_t chip_shift; /* log2 of data bytes per chip */
    uint8_t block_shift;
    uint8_t page_shift;
    /* The raw bytes of a card page (chip x pages per chip + page), raw page size of them;
     * the caller keeps them, sparsely if it likes, and gives erased pages as 0xFF. */
    uint8_t* (*page_of)(void* context, uint32_t card_page);
    void* context;
    uint8_t* programmed;  /* one byte per page */
    uint8_t* bad;         /* one byte per block: nonzero for a factory bad block */
    uint8_t stuck;        /* nonzero: the chips never become ready after program/erase */
    uint8_t fail_program; /* nonzero: every program fails its status */
    /* Busy ticks of a page read, a page program and a block erase (below NAND_MODEL_STUCK);
     * 0 keeps the default of a few ticks each. */
    uint16_t read_ticks;
    uint16_t program_ticks;
    uint16_t erase_ticks;

    /* Derived by nand_model_init. */
    uint16_t raw;
    uint32_t pages; /* per chip */
    uint32_t block_pages;
    uint8_t column_cycles;
    uint8_t row_cycles;

    /* Bus state. */
    uint8_t selected;   /* chip, or 0xFF */
    uint8_t command;    /* the command whose cycles are under way */
    uint8_t small_read; /* small pages: read started by address completion */
    uint8_t address_count;
    uint32_t row;
    uint8_t output; /* 0 none, 1 page register, 2 ID, 3 status */
    uint16_t position;
    uint16_t loaded; /* bytes clocked into the page register */
    uint16_t busy;   /* ticks left before the chip is ready (NAND_MODEL_STUCK: never) */
    uint8_t status_fail;
    uint8_t reg[NAND_MODEL_PAGE_MAX];

    /* Counts. */
    uint32_t violations;
    uint8_t last_violation;
    uint32_t reads;
    uint32_t programs;
    uint32_t erases;
    uint32_t failed_operations;
} nand_model_t;

/* Sizes of the caller's arrays (pages of the card, blocks of the card) for a model with the
 * fields above set. */
uint32_t nand_model_page_count(const nand_model_t* m);
uint32_t nand_model_block_count(const nand_model_t* m);
/* Derives the sizes, erases nothing (the pages hold what the caller put there) and
 * resets the bus state and counts. */
void nand_model_init(nand_model_t* m);

void nand_model_select(nand_model_t* m, uint8_t chip);
void nand_model_command(nand_model_t* m, uint8_t command);
void nand_model_address(nand_model_t* m, uint8_t address);
void nand_model_write(nand_model_t* m, uint8_t value);
uint8_t nand_model_read(nand_model_t* m);
/* R/B#: nonzero when ready. */
uint8_t nand_model_ready(const nand_model_t* m);
/* Lets ticks of time pass. */
void nand_model_elapse(nand_model_t* m, uint32_t ticks);

#endif
