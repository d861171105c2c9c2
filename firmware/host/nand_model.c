/*
 * Simulates a NAND card one bus cycle at a time. Select, command, address, write and read calls
 * move a state machine through the read, program, erase, ID and status sequences. Any cycle that
 * breaks the sequence or arrives while the chip is busy is counted as a violation, and most such
 * cycles are then ignored. Page contents live in the caller's storage, reached through page_of;
 * the model itself keeps the page register, the address being built and the busy count.
 * nand_model_init must run after the caller sets the geometry. A confirm command performs its
 * operation at once and sets busy, and nand_model_elapse must then bring busy to 0 before any
 * cycle other than status or reset.
 */
#include "nand_model.h"

#include <string.h>

/* Values of output, which choose what nand_model_read returns. */
#define OUT_NONE 0u
#define OUT_PAGE 1u
#define OUT_ID 2u
#define OUT_STATUS 3u

/* Default busy ticks, used when the caller leaves a time at 0; reset always takes BUSY_RESET. */
#define BUSY_READ 2u
#define BUSY_PROGRAM 3u
#define BUSY_ERASE 5u
#define BUSY_RESET 1u

/* Pages on the whole card, all chips counted: 2 chips with chip_shift 26 and page_shift 9 give 2
   << 17 = 262144. */
uint32_t nand_model_page_count(const nand_model_t* m) {
    return (uint32_t)m->chips << (m->chip_shift - m->page_shift);
}

uint32_t nand_model_block_count(const nand_model_t* m) {
    return (uint32_t)m->chips << (m->chip_shift - m->block_shift);
}

void nand_model_init(nand_model_t* m) {
    /* A raw page is the data plus a spare area of 1/32 of it: 512 + 16 = 528, and 2048 + 64 =
       2112, which is the size of reg. */
    m->raw = (uint16_t)((1u << m->page_shift) + (1u << (m->page_shift - 5)));
    m->pages = (uint32_t)1 << (m->chip_shift - m->page_shift);
    m->block_pages = (uint32_t)1 << (m->block_shift - m->page_shift);
    /* Only 2048-byte pages take two column cycles. Row cycles round the row bits up to whole
       bytes: 26 - 9 = 17 bits need 3 cycles. */
    m->column_cycles = (uint8_t)(m->page_shift == 11 ? 2 : 1);
    m->row_cycles = (uint8_t)((m->chip_shift - m->page_shift + 7) / 8);
    if (m->read_ticks == 0) {
        m->read_ticks = BUSY_READ;
    }
    if (m->program_ticks == 0) {
        m->program_ticks = BUSY_PROGRAM;
    }
    if (m->erase_ticks == 0) {
        m->erase_ticks = BUSY_ERASE;
    }
    /* No chip is selected until nand_model_select is called; the caller's page bytes are left as
       they are. */
    m->selected = 0xFF;
    m->command = 0;
    m->small_read = 0;
    m->address_count = 0;
    m->row = 0;
    m->output = OUT_NONE;
    m->position = 0;
    m->loaded = 0;
    m->busy = 0;
    m->status_fail = 0;
    m->violations = 0;
    m->last_violation = NAND_OK;
    m->reads = 0;
    m->programs = 0;
    m->erases = 0;
    m->failed_operations = 0;
}

/* Records the violation without stopping the caller; tests read the count and the last kind. */
static void violate(nand_model_t* m, uint8_t kind) {
    ++m->violations;
    m->last_violation = kind;
}

/* The chip selected, when there is one on the card. */
static int present(nand_model_t* m) {
    /* With no chip selected, a cycle is a violation. A chip number at or past chips returns 0
       without a violation, so its cycles are ignored and its reads give 0xFF. */
    if (m->selected == 0xFF) {
        violate(m, NAND_NO_CHIP);
        return 0;
    }
    return m->selected < m->chips;
}

/* Chips lie end to end in the caller's page numbering: chip 1, row 5, with 131072 pages per chip,
   is card page 131077. */
static uint32_t card_page(nand_model_t* m, uint32_t row) {
    return (uint32_t)m->selected * m->pages + row;
}

static uint8_t* page_at(nand_model_t* m, uint32_t row) {
    return m->page_of(m->context, card_page(m, row));
}

/* Column plus row cycles. Program and large-page read need all of them; erase counts row cycles
   only. */
static int address_complete(const nand_model_t* m) {
    return m->address_count == m->column_cycles + m->row_cycles;
}

static void load_page(nand_model_t* m) {
    /* A row past the end of the chip still costs a read and busy time, but it leaves the register
       all 0xFF. */
    if (m->row < m->pages) {
        memcpy(m->reg, page_at(m, m->row), m->raw);
    } else {
        memset(m->reg, 0xFF, m->raw);
    }
    ++m->reads;
    m->busy = m->read_ticks;
    m->output = OUT_PAGE;
    m->position = 0;
    /* Clearing command makes any further address cycle a bad sequence until a new command arrives. */
    m->command = 0;
}

static void program(nand_model_t* m) {
    const uint32_t block = m->row / m->block_pages;
    int pass = 1;
    /* A short load is recorded, but the program still runs. Bytes never clocked in stay 0xFF from
       the setup command, so the matching page bits are left as they were. */
    if (m->loaded != m->raw) {
        violate(m, NAND_PROGRAM_PART);
    }
    /* Bad blocks are indexed across the card as chip × blocks per chip + block. A failing program
       leaves both the page and its programmed flag untouched. */
    if (m->row >= m->pages || m->fail_program ||
        m->bad[(uint32_t)m->selected * (m->pages / m->block_pages) + block]) {
        pass = 0;
    } else {
        uint8_t* target = page_at(m, m->row);
        uint16_t i;
        if (m->programmed[card_page(m, m->row)]) {
            violate(m, NAND_PROGRAM_TWICE);
        }
        /* Programming can only clear bits, so a second program ANDs its data into what the page
           already holds. */
        for (i = 0; i < m->raw; ++i) {
            target[i] &= m->reg[i];
        }
        m->programmed[card_page(m, m->row)] = 1;
    }
    ++m->programs;
    if (!pass) {
        ++m->failed_operations;
    }
    m->status_fail = (uint8_t)!pass;
    /* A stuck model gets a busy count that nand_model_elapse never lowers. */
    m->busy = m->stuck ? NAND_MODEL_STUCK : m->program_ticks;
}

static void erase(nand_model_t* m) {
    const uint32_t block = m->row / m->block_pages;
    const uint32_t blocks = m->pages / m->block_pages;
    int pass = 1;
    /* block is counted within the chip. A successful erase sets every page to 0xFF and clears its
       programmed flag, so each page may be programmed once more. */
    if (block >= blocks || m->bad[(uint32_t)m->selected * blocks + block]) {
        pass = 0;
    } else {
        const uint32_t first = block * m->block_pages;
        uint32_t p;
        for (p = 0; p < m->block_pages; ++p) {
            memset(page_at(m, first + p), 0xFF, m->raw);
            m->programmed[card_page(m, first + p)] = 0;
        }
    }
    ++m->erases;
    if (!pass) {
        ++m->failed_operations;
    }
    m->status_fail = (uint8_t)!pass;
    m->busy = m->stuck ? NAND_MODEL_STUCK : m->erase_ticks;
}

void nand_model_select(nand_model_t* m, uint8_t chip) {
    m->selected = chip;
}

void nand_model_command(nand_model_t* m, uint8_t command) {
    if (!present(m)) {
        return;
    }
    /* While busy, only status and reset are taken; any other command is dropped after the
       violation. */
    if (m->busy != 0 && command != 0x70 && command != 0xFF) {
        violate(m, NAND_BUSY_COMMAND);
        return;
    }
    switch (command) {
        case 0xFF:
            /* Reset replaces any busy count, even a stuck one, with one tick, and drops the
               sequence under way. */
            m->busy = BUSY_RESET;
            m->command = 0;
            m->output = OUT_NONE;
            break;
        case 0x70:
            /* Status leaves command alone, so the sequence under way is not lost. */
            m->output = OUT_STATUS;
            break;
        case 0x90:
        case 0x00:
        case 0x60:
            m->command = command;
            m->address_count = 0;
            m->row = 0;
            m->output = OUT_NONE;
            break;
        case 0x80:
            m->command = command;
            m->address_count = 0;
            m->row = 0;
            m->loaded = 0;
            memset(m->reg, 0xFF, m->raw);
            m->output = OUT_NONE;
            break;
        case 0x30:
            /* A read confirm is valid only on large pages after a full address; small pages start
               the read from their last address cycle instead. */
            if (m->command != 0x00 || !address_complete(m) || m->column_cycles != 2) {
                violate(m, NAND_BAD_SEQUENCE);
                return;
            }
            load_page(m);
            break;
        case 0x10:
            if (m->command != 0x80 || !address_complete(m)) {
                violate(m, NAND_BAD_SEQUENCE);
                return;
            }
            program(m);
            m->command = 0;
            break;
        case 0xD0:
            /* An erase takes row cycles only, exactly row_cycles of them. */
            if (m->command != 0x60 || m->address_count != m->row_cycles) {
                violate(m, NAND_BAD_SEQUENCE);
                return;
            }
            erase(m);
            m->command = 0;
            break;
        default:
            violate(m, NAND_BAD_SEQUENCE);
            break;
    }
}

void nand_model_address(nand_model_t* m, uint8_t address) {
    if (!present(m)) {
        return;
    }
    if (m->busy != 0) {
        violate(m, NAND_BUSY_COMMAND);
        return;
    }
    switch (m->command) {
        case 0x90:
            /* Read ID takes exactly one address cycle of 0; output switches to ID even after a bad
               cycle. */
            if (m->address_count++ != 0 || address != 0) {
                violate(m, NAND_BAD_SEQUENCE);
            }
            m->output = OUT_ID;
            m->position = 0;
            break;
        case 0x00:
        case 0x80:
            if (address_complete(m)) {
                violate(m, NAND_BAD_SEQUENCE);
                return;
            }
            /* Column bytes must be 0. Row bytes arrive least significant first: with one column
               cycle, bytes 0x00, 0x02, 0x01 give row 0x010200. */
            if (m->address_count < m->column_cycles) {
                if (address != 0) {
                    violate(m, NAND_BAD_SEQUENCE); /* the firmware starts at column 0 */
                }
            } else {
                m->row |= (uint32_t)address << (8 * (m->address_count - m->column_cycles));
            }
            ++m->address_count;
            if (m->command == 0x00 && m->column_cycles == 1 && address_complete(m)) {
                load_page(m); /* small pages: the last address cycle starts the read */
            }
            break;
        case 0x60:
            if (m->address_count >= m->row_cycles) {
                violate(m, NAND_BAD_SEQUENCE);
                return;
            }
            m->row |= (uint32_t)address << (8 * m->address_count);
            ++m->address_count;
            break;
        default:
            violate(m, NAND_BAD_SEQUENCE);
            break;
    }
}

void nand_model_write(nand_model_t* m, uint8_t value) {
    if (!present(m)) {
        return;
    }
    if (m->busy != 0) {
        violate(m, NAND_BUSY_DATA);
        return;
    }
    /* Data is taken only after a program setup with a full address, and at most raw bytes of it;
       extra bytes are dropped. */
    if (m->command != 0x80 || !address_complete(m) || m->loaded >= m->raw) {
        violate(m, NAND_BAD_SEQUENCE);
        return;
    }
    m->reg[m->loaded++] = value;
}

uint8_t nand_model_read(nand_model_t* m) {
    if (!present(m)) {
        return 0xFF;
    }
    /* Status is answered even while busy: bit 7 is always set, bit 6 when the chip is ready, bit 0
       when the last program or erase failed. */
    if (m->output == OUT_STATUS) {
        return (uint8_t)(0x80u | (m->busy != 0 ? 0u : 0x40u) | m->status_fail);
    }
    if (m->busy != 0) {
        violate(m, NAND_BUSY_DATA);
        return 0xFF;
    }
    switch (m->output) {
        case OUT_ID:
            /* ID reads give the maker, then the device, then zeros. */
            return m->position++ == 0 ? m->maker : (m->position == 2 ? m->device : 0x00);
        case OUT_PAGE:
            /* Reads past the raw page give 0xFF without moving position. */
            return m->position < m->raw ? m->reg[m->position++] : 0xFF;
        default:
            violate(m, NAND_BAD_SEQUENCE);
            return 0xFF;
    }
}

uint8_t nand_model_ready(const nand_model_t* m) {
    return (uint8_t)(m->busy == 0);
}

void nand_model_elapse(nand_model_t* m, uint32_t ticks) {
    /* Counts down and stops at 0; a stuck busy count never changes. */
    if (m->busy != NAND_MODEL_STUCK) {
        m->busy = (uint16_t)(ticks < m->busy ? m->busy - ticks : 0u);
    }
}
