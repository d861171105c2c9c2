/* The command handler. One request is open at a time: a read stream, a write stream or an
 * erase; the main loop advances it one packet or one block per fw_poll(), and every request
 * that starts or ends something first ends what was open (docs/usb-protocol.md, "What every
 * request does to the streams and buffers").
 *
 * The bus and the chip work at once. Writing, a page's program is started and left running
 * while the next page's packets are copied into the page buffer; the chip is waited for and
 * its status read only before the next program starts, when the stream ends, or when the
 * main loop finds it ready with nothing else to do. Reading, the chip reads the next page
 * into its page register while the page buffer goes out to the IN endpoint. Whatever the
 * chip is left doing is named by `ahead`; settle() brings the chip to rest, and every NAND
 * access outside the stream's own steps settles first. */

#include "fw_core.h"

/* Vendor requests. */
#define REQ_START_READ 0x81u
#define REQ_GET_CARD_ID 0x82u
#define REQ_END_READ 0x83u
#define REQ_ERASE_BLOCKS 0x85u
#define REQ_START_WRITE 0x86u
#define REQ_END_WRITE 0x87u
#define REQ_GET_DESCRIPTION 0x8Au

#define TYPE_TO_DEVICE 0x40u
#define TYPE_FROM_DEVICE 0xC0u

#define START_SIZE 10u
#define ERASE_SIZE 14u
#define CARD_ID_SIZE 4u
#define ACK_SIZE 12u

/* NAND commands. */
#define NAND_READ 0x00u
#define NAND_READ_CONFIRM 0x30u
#define NAND_PROGRAM 0x80u
#define NAND_PROGRAM_CONFIRM 0x10u
#define NAND_ERASE 0x60u
#define NAND_ERASE_CONFIRM 0xD0u
#define NAND_STATUS 0x70u
#define NAND_READ_ID 0x90u
#define NAND_RESET 0xFFu
#define STATUS_FAIL 0x01u

/* Longest a chip may stay busy (erase 1.5-3 ms, program up to 0.7 ms). */
#define BUSY_LIMIT_MS 10u

/* Largest raw page: 2048 data bytes and 64 spare bytes. */
#define PAGE_MAX 2112u

#define MODE_IDLE 0u
#define MODE_READ 1u
#define MODE_WRITE 2u
#define MODE_ERASE 3u

/* What the stream's chip does on its own between calls. */
#define AHEAD_NONE 0u
#define AHEAD_READ 1u    /* reading page `row` into its page register, CE# held low */
#define AHEAD_PROGRAM 2u /* programming the page before `row`, its status not yet read */

/* The chips of the command set's geometry table: device code, log2 of chip, block and page
 * data sizes. */
typedef struct {
    uint8_t device;
    uint8_t chip_shift;
    uint8_t block_shift;
    uint8_t page_shift;
} chip_type_t;

static const chip_type_t FW_CODE chip_types[] = {
    {0xEA, 21, 12, 8},  {0xE5, 22, 13, 9},  {0xE3, 22, 13, 9},  {0xE6, 23, 13, 9},
    {0x73, 24, 14, 9},  {0x75, 25, 14, 9},  {0x76, 26, 14, 9},  {0x79, 27, 14, 9},
    {0xF1, 27, 17, 11}, {0xDA, 28, 17, 11}, {0xDC, 29, 17, 11}, {0xD3, 30, 17, 11},
};
#define CHIP_TYPES (sizeof chip_types / sizeof chip_types[0])

static const char FW_CODE description_hs[] = "Open HS Card Programmer Software Version 1.0";
static const char FW_CODE description_fs[] = "Open Card Programmer Software Version 1.0";

/* The geometry of the open request's chip. */
static uint8_t geo_page_shift;
static uint8_t geo_row_bytes;    /* row address cycles */
static uint8_t geo_column_bytes; /* column address cycles */
static uint32_t geo_pages;       /* pages per chip */
static uint32_t geo_block_pages; /* pages per block */
static uint16_t geo_raw;         /* raw page size */

static uint16_t packet; /* bulk packet size */
static uint8_t mode;
static uint8_t failed;         /* a page of the write stream failed to program */
static uint8_t ahead;          /* AHEAD_*: what the chip of the open stream is doing */
static uint8_t chip;           /* chip of the open request */
static uint32_t row;           /* read, write: next page; erase: first page of next block */
static uint32_t erase_left;    /* blocks of the erase still to do */
static uint32_t erase_ordinal; /* ordinal of the next block within the erase */
static uint16_t page_pos;      /* read: bytes of page[] sent; write: bytes held */
static uint8_t FW_XDATA page[PAGE_MAX];
static uint8_t FW_XDATA id[2];

static uint32_t load_be32(const uint8_t FW_XDATA* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static void store_be32(uint8_t FW_XDATA* p, uint32_t value) {
    p[0] = (uint8_t)(value >> 24);
    p[1] = (uint8_t)(value >> 16);
    p[2] = (uint8_t)(value >> 8);
    p[3] = (uint8_t)value;
}

/* ---- NAND operations, each whole ---------------------------------------------------- */

/* Waits for the chip to become ready; zero when it stays busy too long. */
static uint8_t wait_ready(void) {
    uint16_t start = hal_ms();
    while (!hal_nand_ready()) {
        if ((uint16_t)(hal_ms() - start) > BUSY_LIMIT_MS) {
            return 0;
        }
    }
    return 1;
}

/* Reads the status after a program or erase: nonzero when it passed. */
static uint8_t status_passed(void) {
    uint8_t FW_XDATA status[1];
    if (!wait_ready()) {
        return 0;
    }
    hal_nand_command(NAND_STATUS);
    hal_nand_read_bytes(status, 1);
    return (uint8_t)((status[0] & STATUS_FAIL) == 0);
}

static void send_row(uint32_t r, uint8_t bytes) {
    while (bytes != 0) {
        hal_nand_address((uint8_t)r);
        r >>= 8;
        --bytes;
    }
}

static void send_page_address(uint32_t r) {
    uint8_t n = geo_column_bytes;
    while (n != 0) {
        hal_nand_address(0);
        --n;
    }
    send_row(r, geo_row_bytes);
}

/* Maker and device code of chip c into id[]. */
static void read_id(uint8_t c) {
    hal_nand_select(c);
    hal_nand_command(NAND_READ_ID);
    hal_nand_address(0);
    hal_nand_read_bytes(id, 2);
    hal_nand_deselect();
}

/* Starts the chip reading page `row` into its page register. CE# stays low until the bytes
 * are taken: small-page chips may drop a read whose CE# goes high while they are busy. */
static void start_read(void) {
    hal_nand_select(chip);
    hal_nand_command(NAND_READ);
    send_page_address(row);
    if (geo_page_shift == 11) {
        hal_nand_command(NAND_READ_CONFIRM);
    }
    ahead = AHEAD_READ;
}

/* Brings the chip to rest: a read ahead is waited for and dropped (the page is read again
 * when it is wanted), a program is waited for and its status read. Zero when that program
 * failed. */
static uint8_t settle(void) {
    uint8_t passed = 1;
    if (ahead == AHEAD_NONE) {
        return 1;
    }
    hal_nand_select(chip);
    if (ahead == AHEAD_PROGRAM) {
        passed = status_passed();
    } else {
        wait_ready();
    }
    hal_nand_deselect();
    ahead = AHEAD_NONE;
    return passed;
}

/* The write stream has failed: nothing more is programmed and the OUT endpoint halts. */
static void write_failed(void) {
    failed = 1;
    hal_out_stall();
}

/* Settles the chip; a program that failed fails the write stream. */
static void settle_stream(void) {
    if (!settle()) {
        write_failed();
    }
}

/* Puts page `row` into page[] and starts the chip on the page after it. Pages past the
 * chip's end read erased. */
static void fetch_page(void) {
    uint16_t i;
    if (row >= geo_pages) {
        for (i = 0; i < geo_raw; ++i) {
            page[i] = 0xFF;
        }
        return;
    }
    if (ahead != AHEAD_READ) {
        start_read();
    }
    wait_ready();
    hal_nand_read_bytes(page, geo_raw);
    ahead = AHEAD_NONE;
    ++row;
    if (row < geo_pages) {
        start_read();
    } else {
        hal_nand_deselect();
    }
}

/* Programs page[] as page `row` once the page before it has passed, and leaves the chip
 * programming. A failure, of that page or of this one past the chip's end, fails the
 * stream. */
static void program_page(void) {
    if (!settle() || row >= geo_pages) {
        write_failed();
        return;
    }
    hal_nand_select(chip);
    if (geo_page_shift != 11) {
        hal_nand_command(NAND_READ); /* pointer to the data area */
    }
    hal_nand_command(NAND_PROGRAM);
    send_page_address(row);
    hal_nand_write_bytes(page, geo_raw);
    hal_nand_command(NAND_PROGRAM_CONFIRM);
    hal_nand_deselect();
    ahead = AHEAD_PROGRAM;
    ++row;
}

static uint8_t erase_block(void) {
    uint8_t passed;
    hal_nand_select(chip);
    hal_nand_command(NAND_ERASE);
    send_row(row, geo_row_bytes);
    hal_nand_command(NAND_ERASE_CONFIRM);
    passed = status_passed();
    hal_nand_deselect();
    return passed;
}

/* ---- Streams ------------------------------------------------------------------------ */

/* Takes the oldest OUT packet into the write stream, programming each page it completes. */
static void take_out_packet(uint16_t length) {
    const uint8_t FW_XDATA* source = hal_out_buffer();
    uint16_t at = 0;
    while (at < length) {
        uint16_t n = (uint16_t)(geo_raw - page_pos);
        if (n > (uint16_t)(length - at)) {
            n = (uint16_t)(length - at);
        }
        if (!failed) {
            uint16_t i;
            for (i = 0; i < n; ++i) {
                page[page_pos + i] = source[at + i];
            }
        }
        at = (uint16_t)(at + n);
        page_pos = (uint16_t)(page_pos + n);
        if (page_pos == geo_raw) {
            page_pos = 0;
            if (!failed) {
                program_page();
            }
        }
    }
    hal_out_release();
}

/* Fills one IN packet from the read stream. */
static void send_in_packet(uint8_t FW_XDATA* target) {
    uint16_t fill = 0;
    while (fill < packet) {
        uint16_t n;
        uint16_t i;
        if (page_pos == geo_raw) {
            fetch_page();
            page_pos = 0;
        }
        n = (uint16_t)(geo_raw - page_pos);
        if (n > (uint16_t)(packet - fill)) {
            n = (uint16_t)(packet - fill);
        }
        for (i = 0; i < n; ++i) {
            target[fill + i] = page[page_pos + i];
        }
        fill = (uint16_t)(fill + n);
        page_pos = (uint16_t)(page_pos + n);
    }
    hal_in_commit(packet);
}

static void erase_step(uint8_t FW_XDATA* target) {
    uint8_t passed = erase_block();
    target[0] = 'B';
    target[1] = 'l';
    target[2] = 'K';
    target[3] = (uint8_t)(passed ? 'e' : 'f');
    store_be32(target + 4, chip);
    store_be32(target + 8, erase_ordinal);
    hal_in_commit(ACK_SIZE);
    ++erase_ordinal;
    row += geo_block_pages;
    if (--erase_left == 0) {
        mode = MODE_IDLE;
    }
}

/* Ends whatever is open: the erase stops, the OUT stream's whole pages are programmed (the
 * last program waited for and its status read) and a part page dropped, a read ahead is
 * dropped, and the IN endpoint is emptied. */
static void end_open(void) {
    uint16_t length;
    if (mode == MODE_WRITE) {
        while ((length = hal_out_length()) != 0) {
            take_out_packet(length);
        }
    }
    settle_stream();
    hal_out_flush();
    hal_in_flush();
    mode = MODE_IDLE;
    page_pos = 0;
}

/* ---- Requests ----------------------------------------------------------------------- */

static uint8_t find_chip_type(uint8_t device) {
    uint8_t i;
    for (i = 0; i < CHIP_TYPES; ++i) {
        if (chip_types[i].device == device) {
            return i;
        }
    }
    return 0xFF;
}

/* Looks at the card for a request on chip c; nonzero when the card is there, its chips are
 * known and c is one of them. Sets the geometry. */
static uint8_t card_chip(uint8_t c) {
    uint8_t maker;
    uint8_t device;
    uint8_t t;
    const chip_type_t FW_CODE* type;
    if (c >= FW_CHIP_LIMIT) {
        return 0;
    }
    read_id(0);
    maker = id[0];
    device = id[1];
    if (maker == 0x00 || maker == 0xFF) {
        return 0;
    }
    if (c != 0) {
        read_id(c);
        if (id[0] != maker || id[1] != device) {
            return 0;
        }
    }
    t = find_chip_type(device);
    if (t == 0xFF) {
        return 0;
    }
    type = &chip_types[t];
    geo_page_shift = type->page_shift;
    geo_column_bytes = (uint8_t)(type->page_shift == 11 ? 2 : 1);
    geo_row_bytes = (uint8_t)((type->chip_shift - type->page_shift + 7) / 8);
    geo_pages = (uint32_t)1 << (type->chip_shift - type->page_shift);
    geo_block_pages = (uint32_t)1 << (type->block_shift - type->page_shift);
    geo_raw =
        (uint16_t)(((uint16_t)1 << type->page_shift) + ((uint16_t)1 << (type->page_shift - 5)));
    return 1;
}

static uint8_t start_stream(uint8_t new_mode, uint16_t length, const uint8_t FW_XDATA* data) {
    uint32_t address;
    uint32_t data_size;
    if (length != START_SIZE || !card_chip(data[0])) {
        return FW_STALL;
    }
    address = load_be32(data + 2);
    data_size = load_be32(data + 6) & 0x7FFFFFFFul; /* bit 31: the read flag, unused */
    if (data_size != ((uint32_t)1 << geo_page_shift) ||
        data[1] != (uint8_t)(geo_column_bytes + geo_row_bytes) ||
        (address & (data_size - 1)) != 0 || (address >> geo_page_shift) >= geo_pages) {
        return FW_STALL;
    }
    chip = data[0];
    row = address >> geo_page_shift;
    page_pos = new_mode == MODE_READ ? geo_raw : 0;
    mode = new_mode;
    return 0;
}

static uint8_t start_erase(uint16_t length, const uint8_t FW_XDATA* data) {
    uint32_t address;
    uint32_t count;
    uint32_t block_size;
    uint32_t first;
    uint32_t blocks;
    if (length != ERASE_SIZE || !card_chip(data[0])) {
        return FW_STALL;
    }
    address = load_be32(data + 2);
    count = load_be32(data + 6);
    block_size = load_be32(data + 10);
    blocks = geo_pages / geo_block_pages;
    if (block_size != (geo_block_pages << geo_page_shift) || data[1] != geo_row_bytes ||
        (address & (block_size - 1)) != 0) {
        return FW_STALL;
    }
    first = (address >> geo_page_shift) / geo_block_pages;
    if (first > blocks || count > blocks - first) {
        return FW_STALL;
    }
    if (count != 0) {
        chip = data[0];
        row = first * geo_block_pages;
        erase_left = count;
        erase_ordinal = 0;
        mode = MODE_ERASE;
    }
    return 0;
}

static uint8_t get_card_id(uint16_t length, uint8_t FW_XDATA* data) {
    uint8_t count = 1;
    if (length != CARD_ID_SIZE) {
        return FW_STALL;
    }
    settle_stream(); /* the chips answer nothing else while one is busy */
    read_id(0);
    data[0] = id[0];
    data[1] = id[1];
    data[3] = 1;
    if (data[0] == 0x00 || data[0] == 0xFF) {
        data[0] = 0;
        data[1] = 0;
        count = 0;
        data[3] = 0;
    } else {
        while (count < FW_CHIP_LIMIT) {
            read_id(count);
            if (id[0] != data[0] || id[1] != data[1]) {
                break;
            }
            ++count;
        }
    }
    data[2] = count;
    return CARD_ID_SIZE;
}

static uint8_t get_description(uint16_t length, uint8_t FW_XDATA* data) {
    const char FW_CODE* text = packet == 512 ? description_hs : description_fs;
    uint8_t i;
    uint8_t n = length > FW_EP0_SIZE ? FW_EP0_SIZE : (uint8_t)length;
    for (i = 0; i < n; ++i) {
        data[i] = (uint8_t)*text;
        if (*text != '\0') {
            ++text;
        }
    }
    return n;
}

uint8_t fw_vendor(uint8_t request_type, uint8_t request, uint16_t length, uint8_t FW_XDATA* data) {
    uint8_t was_failed;
    if (request == REQ_GET_CARD_ID || request == REQ_GET_DESCRIPTION) {
        if (request_type != TYPE_FROM_DEVICE) {
            return FW_STALL;
        }
        return request == REQ_GET_CARD_ID ? get_card_id(length, data)
                                          : get_description(length, data);
    }
    if (request != REQ_START_READ && request != REQ_END_READ && request != REQ_ERASE_BLOCKS &&
        request != REQ_START_WRITE && request != REQ_END_WRITE) {
        return FW_STALL;
    }
    if (request_type != TYPE_TO_DEVICE) {
        return FW_STALL;
    }
    end_open();
    was_failed = failed;
    failed = 0;
    switch (request) {
        case REQ_START_READ:
            if (start_stream(MODE_READ, length, data) == FW_STALL) {
                return FW_STALL;
            }
            break;
        case REQ_START_WRITE:
            if (start_stream(MODE_WRITE, length, data) == FW_STALL) {
                return FW_STALL;
            }
            break;
        case REQ_ERASE_BLOCKS:
            if (start_erase(length, data) == FW_STALL) {
                return FW_STALL;
            }
            break;
        default:
            if (length != 0) {
                return FW_STALL;
            }
            break;
    }
    if (was_failed) {
        /* The failure of the stream just ended is told now; what was started stays off. */
        mode = MODE_IDLE;
        return FW_STALL;
    }
    return 0;
}

void fw_poll(void) {
    uint8_t FW_XDATA* target;
    uint16_t length;
    switch (mode) {
        case MODE_READ:
            target = hal_in_buffer();
            if (target) {
                send_in_packet(target);
            }
            break;
        case MODE_WRITE:
            length = hal_out_length();
            if (length != 0) {
                take_out_packet(length);
            } else if (ahead == AHEAD_PROGRAM && hal_nand_ready()) {
                settle_stream(); /* a failure halts the pipe without waiting for more data */
            }
            break;
        case MODE_ERASE:
            target = hal_in_buffer();
            if (target) {
                erase_step(target);
            }
            break;
        default:
            /* Nothing open: bytes on the OUT pipe have no stream to go to. */
            if (hal_out_length() != 0) {
                hal_out_release();
            }
            break;
    }
}

void fw_bus_reset(uint16_t packet_size) {
    settle(); /* the operation under way completes; its failure goes with the reset */
    packet = packet_size;
    mode = MODE_IDLE;
    failed = 0;
    page_pos = 0;
    hal_out_flush();
    hal_in_flush();
}

void fw_init(uint16_t packet_size) {
    uint8_t c;
    for (c = 0; c < FW_CHIP_LIMIT; ++c) {
        hal_nand_select(c);
        hal_nand_command(NAND_RESET);
        wait_ready();
        hal_nand_deselect();
    }
    fw_bus_reset(packet_size);
}
