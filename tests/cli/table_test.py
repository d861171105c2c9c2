#!/usr/bin/env python3
"""The bad block table as the terminal programs treat it on damaged cards: a table that
cannot be trusted is never written back or replaced, commands that only look never write,
and rebuild-table finds a lost table again.

usage: table_test.py --cli PATH --cardsim PATH --vupgen PATH --schema PATH
                     --record-schema PATH [unittest args]
"""

import hashlib
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cli_test  # noqa: E402  (the bench fixture and the argument handling)

# 3, 8, ..., 198: forty factory bad blocks of a 1,024-block card.
FACTORY = list(range(3, 199, 5))


class TableTest(cli_test.BenchTest):
    """Programmer 0 gets a card of its own for each case (t1, t2, ...)."""

    def make_card(self, ident="98:73", bad=FACTORY, table_block=None):
        self.ok("cardsim", "eject", "0")
        self.made = getattr(self, "made", 0) + 1
        self.card = f"t{self.made}"
        args = ["create", self.card, "--id", ident, "--chips", "1"]
        if bad:
            args += ["--bad", ",".join(map(str, bad))]
        if table_block is not None:
            args += ["--table-block", table_block]
        self.ok("cardsim", *args)
        self.ok("cardsim", "insert", "0", self.card)

    def flip(self, page, *bits):
        for bit in bits:
            self.ok("cardsim", "flip", self.card, "--page", str(page), "--bit", str(bit))

    def raw_digest(self):
        out = self.path("raw.bin")
        self.ok("cardsim", "export-raw", self.card, out)
        with open(out, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        os.remove(out)
        return digest

    def violations(self):
        shown = self.ok("cardsim", "show", self.card).stdout.decode()
        return int(re.search(r"violations: (\d+)", shown).group(1))

    def info(self):
        done = self.run_program("cli", "info", "-p", "0", "--json")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return self.json_lines(done)[-1]

    def test_power_cut_in_the_table_page_keeps_every_bad_block(self):
        # The power fails while block 0's table page is programmed, so late that only a few
        # bits stay unprogrammed and the torn record can still pass its own sum.
        for seed, point in ((158, "0.995"), (423, "0.98")):
            with self.subTest(seed=seed, point=point):
                self.make_card()
                self.ok("cardsim", "fault", "0", "--power-cut-after", "3",
                        "--power-cut-point", point, "--seed", str(seed))
                done = self.run_program("cli", "erase", "-p", "0", "--yes", "--force")
                self.assertEqual(done.returncode, 1, done.stderr.decode())
                self.ok("cardsim", "fault", "0", "--clear")
                info = self.info()
                self.assertEqual(info["badBlocks"], FACTORY)
                self.assertIn(info["badBlockTable"], ("block0", "copy"))
                before = self.violations()
                self.ok("cli", "erase", "-p", "0")
                self.assertEqual(self.info()["badBlocks"], FACTORY)
                self.assertEqual(self.info()["badBlockTable"], "block0")
                self.assertEqual(self.violations(), before)

    # Each kind: card id, bad blocks, where cardsim puts the table, and the bits flipped
    # afterwards ((page, bit), ...), with the table source `info` must then report.
    DAMAGED = [
        ("two bits in the record", "98:73", [3, 7, 100], None, ((1, 64), (1, 65)), "damaged"),
        ("flips that cancel in the sum", "98:73", [3, 7, 100], None, ((1, 64), (1, 96)),
         "salvaged"),
        ("magic spoilt", "98:73", [3, 7, 100], None, ((1, 0), (1, 1)), "damaged"),
        ("table only in a copy", "98:73", [3, 7, 100], "9", (), "copy"),
        # Blocks 3 and 7 fail their checks (a factory bad block reads noise): they could be
        # damaged copies, so the card is not taken for one without a table.
        ("no table, bad blocks among 1 to 40", "98:73", [3, 7, 100], "none", (), "damaged"),
        ("no table anywhere", "98:73", [100, 500], "none", (), "none"),
        ("damaged record, damaged data page", "98:73", [5], None,
         ((1, 70), (1, 71), (0, 3), (0, 9)), "damaged"),
        ("2048-byte pages, two bits in the record", "EC:F1", [9, 700], None,
         ((1, 64), (1, 65)), "damaged"),
        ("2048-byte pages, copy only", "EC:F1", [9, 700], "12", (), "copy"),
    ]

    def test_commands_that_look_never_write(self):
        self.ok("vupgen", "--seed", "8", "--size", "64K", "small.vup")
        image = self.path("image.bin")
        with open(image, "wb") as f:
            f.write(bytes(4096))
        looking = [
            ["info", "-p", "0"], ["id", "-p", "0"], ["blank", "-p", "0"],
            ["verify", "-p", "0", "image.bin"], ["read", "-p", "0", "out.bin"],
            ["inspect", "-p", "0"], ["list"], ["make", "-p", "0", "small.vup", "--dry-run"],
        ]
        for name, ident, bad, table_block, flips, source in self.DAMAGED:
            with self.subTest(card=name):
                self.make_card(ident, bad, table_block)
                for page, bit in flips:
                    self.flip(page, bit)
                before = self.raw_digest()
                self.assertEqual(self.info()["badBlockTable"], source)
                for args in looking:
                    done = self.run_program("cli", *args)
                    self.assertNotEqual(done.returncode, 3, (args, done.stderr.decode()))
                    self.assertEqual(self.raw_digest(), before, (name, args))

    def test_a_damaged_table_blocks_every_command_that_writes(self):
        for flips in (((1, 64), (1, 65)), ((1, 64), (1, 96))):
            with self.subTest(flips=flips):
                self.make_card(bad=[3, 7, 100])
                for page, bit in flips:
                    self.flip(page, bit)
                before = self.raw_digest()
                for args in (["erase", "-p", "0", "--yes"],
                             ["write", "-p", "0", "update.vup", "--yes"],
                             ["make", "-p", "0", "update.vup", "--yes"],
                             ["make", "-p", "0", "update.vup", "--yes", "--record", "r.jsonl"]):
                    done = self.run_program("cli", *args)
                    self.assertEqual(done.returncode, 1, (args, done.stderr.decode()))
                    self.assertIn("bad block table is damaged", done.stderr.decode(), args)
                    self.assertEqual(self.raw_digest(), before, args)

    def test_rebuild_table_finds_every_bad_block(self):
        for ident, bad in (("98:73", FACTORY), ("EC:F1", [1, 9, 700, 1023])):
            with self.subTest(card=ident):
                self.make_card(ident, bad)
                self.flip(1, 64, 65)
                # Without a terminal the questions need --yes; No leaves the card alone.
                before = self.raw_digest()
                done = self.run_program("cli", "rebuild-table", "-p", "0")
                self.assertEqual(done.returncode, 5, done.stderr.decode())
                self.assertEqual(self.run_program("cli", "rebuild-table", "-p", "0",
                                                  "--no").returncode, 5)
                self.assertEqual(self.raw_digest(), before)

                done = self.run_program("cli", "rebuild-table", "-p", "0", "--yes", "--json")
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                result = self.json_lines(done)[-1]
                self.assertEqual(result["badBlocks"], bad)
                self.assertEqual(result["badBlockTable"], "block0")
                self.assertEqual(self.info()["badBlocks"], bad)

                # A sound table is kept unless forced.
                done = self.run_program("cli", "rebuild-table", "-p", "0", "--yes")
                self.assertEqual(done.returncode, 5, done.stderr.decode())
                self.assertIn("--force", done.stderr.decode())

                before = self.violations()
                self.ok("cli", "make", "-p", "0", "update.vup")
                self.assertEqual(self.violations(), before)


def main():
    # cli_test's main runs the tests of the module started as __main__: this one.
    cli_test.main()


if __name__ == "__main__":
    main()
