#!/usr/bin/env python3
"""The terminal programs as a user runs them: argument forms, exit codes, cancelling by
signal, and every command's --json output checked against docs/cli-json.schema.json.

Each test gets its own bench of simulated programmers and its own temporary folder.

usage: cli_test.py --cli PATH --cardsim PATH --vupgen PATH --schema PATH
                   --record-schema PATH --source PATH [unittest args]
"""

import argparse
import hashlib
import json
import os
import pty
import re
import resource
import select
import shlex
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import jsonschema

PROGRAMS = {}
SCHEMA = None
RECORD_SCHEMA = None
SOURCE = None

DEVICE0 = "\\\\.\\vlmr1200-0"


class BenchTest(unittest.TestCase):
    """A bench with programmer 0 holding a blank 4 MiB card, and a 256 KiB update file."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="cw-cli-")
        self.dir = self.tmp.name
        run_dir = os.path.join(self.dir, "run")
        os.mkdir(run_dir, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "CARDWRIGHT_BENCH": os.path.join(self.dir, "bench"),
            "XDG_RUNTIME_DIR": run_dir,
            "TMPDIR": self.dir,
            "LC_ALL": "C.UTF-8",
            # The machine's own programmer list (an installed package's) stays out.
            "CARDWRIGHT_SYSTEM_PROGRAMMERS": os.path.join(self.dir, "system-programmers.conf"),
        })
        self.env.pop("CARDWRIGHT_USB_DRIVER", None)
        for args in (["init", "--empty"], ["create", "c", "--id", "98:E3"], ["attach", "0"],
                     ["insert", "0", "c"]):
            self.ok("cardsim", *args)
        self.update = self.path("update.vup")
        self.ok("vupgen", "--seed", "3", "--size", "256K", self.update)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_program(self, program, *args, timeout=120, input=None):
        return subprocess.run([PROGRAMS[program], *args], cwd=self.dir, env=self.env,
                              stdin=subprocess.DEVNULL if input is None else None,
                              input=input, capture_output=True, timeout=timeout)

    def ok(self, program, *args):
        done = self.run_program(program, *args)
        self.assertEqual(done.returncode, 0, f"{program} {args}: {done.stderr.decode()}")
        return done

    def temp_files(self):
        """Files the card-making run left in its temporary folder."""
        found = []
        for root, _, files in os.walk(os.path.join(self.dir, "run")):
            found += [os.path.join(root, f) for f in files if f.startswith("vup")]
        return found

    def records(self, name):
        """The job records in a record file, each checked against its schema."""
        with open(self.path(name), encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        for record in records:
            jsonschema.validate(record, RECORD_SCHEMA, cls=jsonschema.Draft202012Validator)
        return records

    def second_programmer(self):
        """Programmer 1 with a blank card d, as programmer 0 holds c."""
        for args in (["create", "d", "--id", "98:E3"], ["attach", "1"], ["insert", "1", "d"]):
            self.ok("cardsim", *args)

    def json_lines(self, done):
        """The --json lines of a finished command, each checked against the schema; the last
        is the one result object."""
        lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
        self.assertTrue(lines, done.stderr.decode())
        for line in lines:
            jsonschema.validate(line, SCHEMA, cls=jsonschema.Draft202012Validator)
        self.assertEqual([l["type"] for l in lines].count("result"), 1)
        self.assertEqual(lines[-1]["type"], "result")
        self.assertEqual(lines[-1]["exitCode"], done.returncode)
        return lines


class ArgumentFormsTest(BenchTest):
    """Each argument form with the exit code it must give (0 done, 2 usage error)."""

    def test_argument_forms(self):
        cases = [
            # program, arguments, exit code, text expected on stdout or stderr
            ("cli", ["--version"], 0, "cardwright-cli 2.2.0.0"),
            ("cardsim", ["--version"], 0, "cardsim 2.2.0.0"),
            ("vupgen", ["--version"], 0, "vupgen 2.2.0.0"),
            ("cli", ["--help"], 0, "130  cancelled"),
            ("cli", ["read", "--help"], 0, "OUT"),
            ("cli", [], 2, ""),
            ("cli", ["frobnicate"], 2, "unknown command 'frobnicate'"),
            ("cli", ["id", "-p0"], 0, "Programmer: " + DEVICE0),
            ("cli", ["id", "-p", "0"], 0, "maker: 0x98"),
            ("cli", ["id", "--programmer=0"], 0, "device: 0xE3"),
            ("cli", ["id", "--programmer", DEVICE0], 0, "Programmer"),
            ("cli", ["id"], 2, "--programmer"),
            ("cli", ["id", "-p", "32"], 2, "0 to 31"),
            ("cli", ["id", "-p", "0", "-p", "1"], 2, ""),
            ("cli", ["id", "-p", "0", "extra"], 2, "extra"),
            ("cli", ["erase", "-p", "0", "--yes", "--no"], 2, "excludes"),
            ("cli", ["verify", "-p", "0", "update.vup", "--force"], 2, "--force"),
            ("cli", ["id", "-p0", "--driver=sim"], 0, "Programmer"),
            ("cli", ["list", "--driver", "nosuch"], 2, "nosuch"),
            ("cli", ["make", "-p", "0", "update.vup", "--yes", "--no"], 2, "excludes"),
            ("cli", ["inspect"], 2, ""),
            ("cli", ["inspect", "-p", "0", "image.bin"], 2, "excludes"),
            ("cli", ["validate", "update.vup", "--json"], 0, '"result":"ok"'),
            ("cli", ["read", "-p", "0", "--", "-weird.bin"], 0, "-weird.bin"),
            ("cardsim", ["fault", "0", "--seed=5"], 0, ""),
            ("cardsim", ["fault", "0"], 2, "fault option"),
            ("cardsim", ["fault", "40", "--seed", "1"], 2, "N"),
            ("cardsim", ["fault", "0", "--read-disturb", "2"], 2, "read-disturb"),
            ("cardsim", ["timing", "0", "maybe"], 2, "maybe"),
            ("cardsim", ["show", "--blocks"], 2, "CARD"),
            ("cardsim", ["image", "0", "--preprogrammed", "--flags", "1"], 2, "excludes"),
            ("vupgen", ["--size=1M", "sized.vup"], 0, ""),
            ("vupgen", ["--size", "1Q", "bad.vup"], 2, "size"),
            ("vupgen", ["--max-record", "70000", "bad.vup"], 2, "max-record"),
            ("vupgen", ["--malform", "nonsense", "bad.vup"], 2, "nonsense"),
            ("vupgen", [], 2, "OUT"),
            # --usb VID:PID, hexadecimal, beside --driver, which keeps the backend it names.
            ("cli", ["list", "--usb", "04b4:8613", "--driver", "sim"], 0, DEVICE0),
            ("cli", ["list", "--usb=04B4:8613", "--driver=sim"], 0, DEVICE0),
            ("cli", ["id", "-p0", "--usb", "4b4:8613", "--usb", "1234:abcd", "--driver", "sim"],
             0, "maker: 0x98"),
            ("cli", ["list", "--usb", "04b4", "--driver", "sim"], 2, "VID:PID"),
            ("cli", ["list", "--usb", "zz:8613", "--driver", "sim"], 2, "not 'zz:8613'"),
            ("cli", ["list", "--usb", "0x04b4:8613", "--driver", "sim"], 2, "VID:PID"),
            ("cli", ["list", "--usb", "04b4:18613", "--driver", "sim"], 2, "VID:PID"),
            ("cli", ["list", "--usb", ":"], 2, "VID:PID"),
            ("cli", ["list", "--usb"], 2, "--usb"),
            # Without --driver, --usb selects the USB backend: the simulated programmer is gone.
            ("cli", ["id", "-p0", "--usb", "04b4:8613"], 1, "could not be found"),
        ]
        for program, args, code, text in cases:
            with self.subTest(program=program, args=args):
                done = self.run_program(program, *args)
                output = done.stdout.decode() + done.stderr.decode()
                self.assertEqual(done.returncode, code, output)
                self.assertIn(text, output)
        self.assertGreater(os.path.getsize(self.path("-weird.bin")), 0)
        self.assertEqual(os.path.getsize(self.path("sized.vup")), 1 << 20)
        self.assertFalse(os.path.exists(self.path("bad.vup")))

    def test_help_lists_every_exit_code(self):
        text = self.ok("cli", "--help").stdout.decode()
        for code in ("0 ", "1 ", "2 ", "3 ", "4 ", "5 ", "130 "):
            self.assertIn("\n  " + code, text)
        self.assertIn("JSON Lines", text)


class ExitCodeTest(BenchTest):
    """Each exit code on its path."""

    def test_success_failure_mismatch_not_blank(self):
        self.assertEqual(self.run_program("cli", "validate", "update.vup").returncode, 0)
        self.assertEqual(self.run_program("cli", "validate", "missing.vup").returncode, 1)
        # A blank card holds no update file; a written one is not blank.
        self.assertEqual(self.run_program("cli", "verify", "-p", "0", "update.vup").returncode, 4)
        self.assertEqual(self.run_program("cli", "erase", "-p", "0").returncode, 0)
        self.assertEqual(self.run_program("cli", "blank", "-p", "0").returncode, 0)
        # An update file as the card-making run writes it: repackaged.
        self.ok("cli", "build", "packed.vup", "update.vup")
        self.assertEqual(self.run_program("cli", "write", "-p", "0", "packed.vup").returncode, 0)
        self.assertEqual(self.run_program("cli", "verify", "-p", "0", "packed.vup").returncode, 0)
        self.assertEqual(self.run_program("cli", "blank", "-p", "0").returncode, 4)
        self.ok("cardsim", "eject", "0")
        done = self.run_program("cli", "erase", "-p", "0")
        self.assertEqual(done.returncode, 1)
        self.assertIn("There is no data card in the programmer.", done.stderr.decode())

    def test_declined_question_and_refused_demo_card(self):
        self.ok("cardsim", "image", "0", "--preprogrammed")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--no", "--json")
        self.assertEqual(done.returncode, 5, done.stderr.decode())
        self.assertEqual(self.json_lines(done)[-1]["result"], "declined")
        # Without a terminal and without --yes or --no the question is answered No.
        self.assertEqual(self.run_program("cli", "make", "-p", "0", "update.vup").returncode, 5)
        self.ok("cardsim", "image", "0", "--demo")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--yes")
        self.assertEqual(done.returncode, 5)
        self.assertIn("A demo card is in the programmer.", done.stderr.decode())
        self.assertEqual(self.temp_files(), [])

    def test_unexpected_failure(self):
        # A programmer whose third acknowledgement arrives garbled: no failure the program
        # expects, so the fatal-error path runs; make's writes its error report.
        for args in (["erase", "-p", "0"], ["make", "-p", "0", "update.vup"]):
            with self.subTest(command=args[0]):
                self.ok("cardsim", "fault", "0", "--clear", "--garble-ack", "3")
                done = self.run_program("cli", *args, "--json")
                self.assertEqual(done.returncode, 3, done.stderr.decode())
                result = self.json_lines(done)[-1]
                self.assertEqual(result["result"], "failed")
                self.assertIn("unexpected failure", result["message"])
                self.assertEqual(self.temp_files(), [])
        reports = [os.path.join(root, f) for root, _, files in os.walk(self.path("run"))
                   for f in files if f.endswith(".xml")]
        self.assertEqual(len(reports), 1, reports)
        with open(reports[0], encoding="utf-8") as f:
            self.assertIn("DataCardDevice", f.read())

    def start_slowly(self, *args):
        """Starts a command on a programmer slow enough to be interrupted, and waits for
        its first progress object of the given phase."""
        self.ok("cardsim", "timing", "0", "on", "--program-us", "4000", "--read-us", "1000")
        process = subprocess.Popen([PROGRAMS["cli"], *args, "--json"], cwd=self.dir,
                                   env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            line = process.stdout.readline()
            if not line:
                break
            if json.loads(line).get("phase") == "Transferring data...":
                return process
        process.kill()
        self.fail("no transfer seen: " + process.stderr.read().decode())

    def test_signals_cancel_and_clean_up(self):
        # write takes a repackaged file: a generated one holds data in the table area.
        self.ok("cli", "build", "packed.vup", "update.vup")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for command in (["make", "-p", "0", "update.vup"], ["write", "-p", "0", "packed.vup"]):
                with self.subTest(signal=sig.name, command=command[0]):
                    process = self.start_slowly(*command)
                    process.send_signal(sig)
                    out, err = process.communicate(timeout=30)
                    self.assertEqual(process.returncode, 130, err.decode())
                    result = json.loads(out.decode().splitlines()[-1])
                    self.assertEqual(result["result"], "cancelled")
                    self.assertEqual(self.temp_files(), [])
                    # The programmer was released: the next command gets it at once.
                    self.assertEqual(self.run_program("cli", "id", "-p", "0").returncode, 0)

    def test_cancelled_read_leaves_no_output(self):
        self.ok("cardsim", "timing", "0", "on", "--read-us", "2000")
        process = subprocess.Popen([PROGRAMS["cli"], "read", "-p", "0", "out.bin", "--json"],
                                   cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertIn(b'"progress"', process.stdout.readline())
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=30)
        self.assertEqual(process.returncode, 130)
        self.assertFalse(os.path.exists(self.path("out.bin")))


class QuestionSignalTest(BenchTest):
    """SIGINT, SIGTERM and SIGHUP end a question that waits on the terminal as a cancel, at
    once, in every command that asks one."""

    COMMANDS = [
        ["erase", "-p", "0"],
        ["write", "-p", "0", "packed.vup"],
        ["make", "-p", "0", "update.vup"],
        ["make", "-p", "0", "update.vup", "--record", "jobs.jsonl"],
        ["make", "-p", "0,1", "update.vup"],
    ]

    def setUp(self):
        super().setUp()
        self.ok("cli", "build", "packed.vup", "update.vup")
        self.ok("cardsim", "create", "d", "--id", "98:E3")
        self.ok("cardsim", "attach", "1")
        self.ok("cardsim", "insert", "1", "d")
        for n in ("0", "1"):
            self.ok("cardsim", "image", n, "--preprogrammed")

    def ask_then_signal(self, args, sig):
        """Runs the command on a terminal (a pseudo-terminal for its input and standard
        error), sends the signal once it asks, and returns its exit code and result object;
        fails when it keeps waiting."""
        master, slave = pty.openpty()
        process = subprocess.Popen([PROGRAMS["cli"], *args, "--json"], cwd=self.dir,
                                   env=self.env, stdin=slave, stdout=subprocess.PIPE,
                                   stderr=slave)
        os.close(slave)
        seen = b""
        signalled = False
        deadline = time.monotonic() + 60
        try:
            while process.poll() is None:
                if not signalled and b"[y/N]" in seen:
                    process.send_signal(sig)
                    signalled = True
                    # At once: a bound well below the deadline.
                    deadline = time.monotonic() + 10
                left = deadline - time.monotonic()
                if left <= 0:
                    process.kill()
                    process.wait()
                    self.fail(f"{args} still runs ({'signalled' if signalled else 'no question'})"
                              f": {seen.decode(errors='replace')}")
                ready, _, _ = select.select([master], [], [], min(left, 0.2))
                if ready:
                    try:
                        seen += os.read(master, 4096)
                    except OSError:
                        pass
        finally:
            os.close(master)
        self.assertTrue(signalled, seen.decode(errors="replace"))
        result = json.loads(process.stdout.read().decode().splitlines()[-1])
        process.stdout.close()
        return process.returncode, result

    def test_a_signal_cancels_a_waiting_question(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            for args in self.COMMANDS:
                with self.subTest(signal=sig.name, args=args):
                    code, result = self.ask_then_signal(args, sig)
                    self.assertEqual((code, result["result"]), (130, "cancelled"), result)
                    for card in result.get("cards", []):
                        self.assertEqual(card["result"], "cancelled", card)
                    self.assertEqual(self.temp_files(), [])
        # Nothing was erased: the cards still hold their map data.
        for n in ("0", "1"):
            done = self.run_program("cli", "inspect", "-p", n, "--json")
            self.assertTrue(json.loads(done.stdout)["preprogrammed"], done.stdout)


class UnexpectedFailureTest(BenchTest):
    """Every command that ends in an unexpected failure (exit code 3) adds it to the error
    report and names the report, on the terminal and in the JSON result; no reason is
    empty. A programmer whose third acknowledgement arrives garbled causes it."""

    COMMANDS = [
        (["erase", "-p", "0"], 1),
        (["write", "-p", "0", "packed.vup"], 1),
        (["make", "-p", "0", "update.vup"], 1),
        (["make", "-p", "0", "update.vup", "--record", "jobs.jsonl"], 1),
        (["make", "-p", "0,1", "update.vup"], 2),
    ]

    def setUp(self):
        super().setUp()
        self.ok("cli", "build", "packed.vup", "update.vup")
        self.ok("cardsim", "create", "d", "--id", "98:E3")
        self.ok("cardsim", "attach", "1")
        self.ok("cardsim", "insert", "1", "d")
        self.report = os.path.join(self.path("run"), "Velmor Error Reporting", "ErrorReport.xml")

    def errors_in_report(self):
        if not os.path.exists(self.report):
            return 0
        with open(self.report, encoding="utf-8") as f:
            return f.read().count("<Error>")

    def test_the_report_holds_the_failure_and_is_named(self):
        sentence = f"The failure was added to the error report {self.report}."
        for args, failures in self.COMMANDS:
            for json_mode in (False, True):
                with self.subTest(args=args, json=json_mode):
                    for n in ("0", "1"):
                        self.ok("cardsim", "fault", n, "--clear", "--garble-ack", "3")
                    before = self.errors_in_report()
                    done = self.run_program("cli", *args, "--yes",
                                            *(["--json"] if json_mode else []))
                    err = done.stderr.decode()
                    self.assertEqual(done.returncode, 3, err)
                    self.assertEqual(self.errors_in_report(), before + failures)
                    if json_mode:
                        result = self.json_lines(done)[-1]
                        self.assertEqual(result["errorReport"], self.report)
                        self.assertTrue(result["message"].endswith(sentence), result["message"])
                    else:
                        self.assertIn(sentence, err)
                    for line in err.splitlines():
                        self.assertNotRegex(line, r":\s*$", err)
                    self.assertEqual(self.temp_files(), [])

    def unclockable_image(self):
        """bad.bin: card 0's image with a creation year (bytes 57 and 58 of sector 0) no
        clock can hold."""
        self.ok("cardsim", "image", "0")
        self.ok("cli", "read", "-p", "0", "card.bin")
        with open(self.path("card.bin"), "rb") as f:
            image = bytearray(f.read(65536))
        image[57:59] = (9999).to_bytes(2, "little")
        with open(self.path("bad.bin"), "wb") as f:
            f.write(image)

    def test_a_dry_run_reports_an_unexpected_failure_too(self):
        # A dry run sends no erase or program, so no acknowledgement can arrive garbled; what
        # fails unexpectedly while it looks at a card (an image whose creation year no clock
        # can hold) goes to the error report as in a real run.
        self.unclockable_image()
        self.ok("cli", "write", "-p", "0", "bad.bin", "--yes")
        for args in (["-p", "0"], ["-p", "0,1"]):
            with self.subTest(args=args):
                before = self.errors_in_report()
                done = self.run_program("cli", "make", *args, "update.vup", "--dry-run", "--json")
                self.assertEqual(done.returncode, 3, done.stderr.decode())
                self.assertEqual(self.errors_in_report(), before + 1)
                result = self.json_lines(done)[-1]
                self.assertEqual(result["errorReport"], self.report)
                self.assertEqual(result["cards"][0]["result"], "fatal")

    def test_a_failure_without_a_message_still_gives_a_reason(self):
        self.unclockable_image()
        done = self.run_program("cli", "inspect", "bad.bin")
        self.assertEqual(done.returncode, 1)
        self.assertRegex(done.stderr.decode(), r"bad\.bin: a value is out of range \(.+:\d+\)\n")
        result = self.json_lines(self.run_program("cli", "inspect", "bad.bin", "--json"))[-1]
        self.assertRegex(result["message"], r"^bad\.bin: a value is out of range \(.+:\d+\)$")


class SystemErrorTest(BenchTest):
    """A file the system refuses is told in the system's terms: what was done to which file,
    its path, the C library's reason and the program's code in brackets."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("adir"))

    def test_file_failures(self):
        missing_dir = self.path("nonexist/out.vup")
        cases = [
            # program, arguments, text on stderr
            ("cli", ["build", missing_dir, "update.vup"],
             f"cannot create the output file '{missing_dir}': No such file or directory [2]"),
            ("cli", ["build", "adir", "update.vup"],
             "cannot create the output file 'adir': Is a directory [5]"),
            ("cli", ["build", "out.vup", "missing.vup"],
             "cannot open the input file 'missing.vup': No such file or directory [2]"),
            ("cli", ["build", "out.vup", "adir"],
             "cannot open the input file 'adir': Is a directory [5]"),
            ("cli", ["validate", "adir"], "cannot open the input file 'adir': Is a directory [5]"),
            ("cli", ["write", "-p", "0", "missing.vup"],
             "cannot open the input file 'missing.vup': No such file or directory [2]"),
            ("cli", ["verify", "-p", "0", "adir"],
             "cannot open the input file 'adir': Is a directory [5]"),
            ("cli", ["read", "-p", "0", "nonexist/card.bin"],
             "cannot create the output file 'nonexist/card.bin': No such file or directory [2]"),
            ("cli", ["read", "-p", "0", "adir"],
             "cannot create the output file 'adir': Is a directory [5]"),
            ("cli", ["make", "-p", "0", "adir"],
             "cannot open the input file 'adir': Is a directory [5]"),
            ("vupgen", ["nonexist/x.vup"],
             "cannot create the output file 'nonexist/x.vup': No such file or directory [2]"),
            ("vupgen", ["adir"], "cannot create the output file 'adir': Is a directory [5]"),
            ("cardsim", ["export-raw", "c", "nonexist/raw.bin"],
             "cannot create the output file 'nonexist/raw.bin': No such file or directory [2]"),
        ]
        if os.geteuid() != 0:
            # Root reads any file: a permission case needs an ordinary user.
            os.chmod(self.update, 0)
            cases.append(("cli", ["validate", "update.vup"],
                          "cannot open the input file 'update.vup': Permission denied [5]"))
        for program, args, text in cases:
            with self.subTest(program=program, args=args):
                done = self.run_program(program, *args)
                self.assertEqual(done.returncode, 1, done.stderr.decode())
                self.assertIn(text, done.stderr.decode())
                self.assertNotIn("Windows Error Code", done.stderr.decode())
        self.assertEqual(os.listdir(self.path("adir")), [])
        self.assertEqual(sorted(os.listdir(self.dir)), ["adir", "bench", "run", "update.vup"])

    def test_make_keeps_the_run_message_and_json_names_the_failure(self):
        done = self.run_program("cli", "make", "-p", "0", "missing.vup", "--json")
        self.assertEqual(done.returncode, 1)
        # The run's message stays as the run gives it; the result says it in the system's terms.
        self.assertIn("Unable to open the data file: missing.vup", done.stderr.decode())
        result = self.json_lines(done)[-1]
        self.assertEqual(result["message"],
                         "cannot open the input file 'missing.vup': No such file or directory [2]")
        self.assertEqual(result["systemError"], {"path": "missing.vup", "role": "input",
                                                 "reason": "No such file or directory",
                                                 "errno": 2, "code": 2})
        done = self.run_program("cli", "build", "adir", "update.vup", "--json")
        self.assertEqual(self.json_lines(done)[-1]["systemError"],
                         {"path": "adir", "role": "output", "reason": "Is a directory",
                          "errno": 21, "code": 5})

    def test_no_space_gives_both_sizes(self):
        # 5 MiB to compare with a 4 MiB card; 8 MiB generated repackages to more than 4 MiB.
        self.ok("vupgen", "--size", "5M", "big.vup")
        self.ok("vupgen", "--size", "8M", "bigger.vup")
        space = "The data card does not have sufficient space for the data."
        done = self.run_program("cli", "verify", "-p", "0", "big.vup", "--json")
        self.assertEqual(done.returncode, 1)
        result = self.json_lines(done)[-1]
        self.assertEqual(result["space"], {"needed": 5 << 20, "available": 4 << 20})
        self.assertTrue(result["message"].startswith(space), result["message"])
        self.assertTrue(result["message"].endswith(
            "\nNeeded: 5242880 bytes (5.00 MiB); available: 4194304 bytes (4.00 MiB)."))
        done = self.run_program("cli", "make", "-p", "0", "bigger.vup")
        self.assertEqual(done.returncode, 1)
        err = done.stderr.decode()
        self.assertIn(space, err)
        self.assertRegex(err, r"Needed: \d+ bytes \(\d+\.\d\d MiB\); "
                              r"available: 4194304 bytes \(4\.00 MiB\)\.")
        self.assertEqual(self.temp_files(), [])


class OutputFileTest(BenchTest):
    """Every command that writes an output file (build, read, vupgen, cardsim export-raw)
    writes it beside OUT and renames it into place: a symbolic link at OUT is replaced, never
    followed, and a device, FIFO or socket at OUT is refused, by name, with nothing written."""

    COMMANDS = [
        ("cli", ["build", "{}", "update.vup"]),
        ("cli", ["read", "-p", "0", "{}"]),
        ("vupgen", ["--size", "64K", "{}"]),
        ("cardsim", ["export-raw", "c", "{}"]),
    ]

    def special_files(self):
        """The special files in the test's folder, by name, with how the refusal names them:
        a character device like /dev/null (when the system lets this user make one), a FIFO
        and a socket."""
        made = {}
        try:
            os.mknod(self.path("null"), 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            made["null"] = "a character device"
        except PermissionError:
            pass
        os.mkfifo(self.path("fifo"))
        made["fifo"] = "a FIFO"
        server = socket.socket(socket.AF_UNIX)
        self.addCleanup(server.close)
        server.bind(self.path("sock"))
        made["sock"] = "a socket"
        return made

    def test_special_files_are_never_replaced(self):
        for name, kind in self.special_files().items():
            before = os.lstat(self.path(name))
            for program, args in self.COMMANDS:
                with self.subTest(program=program, args=args, kind=kind):
                    done = self.run_program(program, *[a.format(name) for a in args], timeout=20)
                    err = done.stderr.decode()
                    self.assertEqual(done.returncode, 1, err)
                    self.assertIn(f"the output '{name}' is {kind}, not a regular file", err)
                    after = os.lstat(self.path(name))
                    self.assertEqual((after.st_ino, after.st_mode, after.st_rdev),
                                     (before.st_ino, before.st_mode, before.st_rdev))
        # No staged file is left beside them.
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.startswith(".")), [])

    def test_a_symbolic_link_is_replaced_not_followed(self):
        target = self.path("target.bin")
        for program, args in self.COMMANDS:
            with self.subTest(program=program, args=args):
                with open(target, "wb") as f:
                    f.write(b"keep me")
                link = self.path("link.out")
                if os.path.lexists(link):
                    os.remove(link)
                os.symlink("target.bin", link)
                self.ok(program, *[a.format("link.out") for a in args])
                self.assertFalse(os.path.islink(link))
                self.assertGreater(os.path.getsize(link), 0)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), b"keep me")

    def test_build_needs_an_input(self):
        with open(self.update, "rb") as f:
            content = f.read()
        for extra in ([], ["--json"]):
            with self.subTest(extra=extra):
                done = self.run_program("cli", "build", "update.vup", *extra)
                self.assertEqual(done.returncode, 2, done.stderr.decode())
                self.assertIn("INPUT", done.stderr.decode())
                with open(self.update, "rb") as f:
                    self.assertEqual(f.read(), content)
        self.assertEqual(sorted(os.listdir(self.dir)), ["bench", "run", "update.vup"])


class ConfigFileTest(BenchTest):
    """A configuration file (the programmer list, a simulated programmer's settings) that is
    not a regular file of at most 1 MiB is refused at once, by name: a FIFO does not make the
    program wait, a link to an endless device does not fill its memory."""

    def test_bad_configuration_files_are_refused_by_name(self):
        config = self.path("config")
        self.env["XDG_CONFIG_HOME"] = config
        os.makedirs(os.path.join(config, "cardwright"))
        programmers = os.path.join(config, "cardwright", "programmers.conf")
        bench = os.path.join(self.env["CARDWRIGHT_BENCH"], "programmer-0.conf")
        with open(bench, encoding="utf-8") as f:
            settings = f.read()
        kinds = [
            ("fifo", "is a FIFO, not a regular file", lambda p: os.mkfifo(p)),
            ("zero", "is a character device, not a regular file",
             lambda p: os.symlink("/dev/zero", p)),
            ("large", "is larger than 1048576 bytes",
             lambda p: open(p, "w", encoding="utf-8").write("# \n" * (1 << 19))),
        ]
        cases = [
            (programmers, "cli", ["list", "--driver", "libusb"]),
            (bench, "cli", ["id", "-p", "0"]),
            (bench, "cardsim", ["show"]),
        ]
        for path, program, args in cases:
            for kind, text, make in kinds:
                with self.subTest(path=os.path.basename(path), program=program, args=args,
                                  kind=kind):
                    if os.path.lexists(path):
                        os.remove(path)
                    make(path)
                    done = self.run_program(program, *args, timeout=20)
                    err = done.stderr.decode()
                    self.assertEqual(done.returncode, 1, err)
                    self.assertIn(f"The configuration file {path} {text}", err)
            os.remove(path)
            if path == bench:
                with open(bench, "w", encoding="utf-8") as f:
                    f.write(settings)


class RecordFileTest(BenchTest):
    """A job record that cannot be written (a full disk, here the file size limit, which
    cuts the write short as a full file system does): the run fails, its message says so,
    and the record file keeps exactly what it held."""

    def test_a_record_that_cannot_be_written_is_told(self):
        record = self.path("jobs.jsonl")
        # Large enough for the repackaged update to fit under the limit; its last line cut.
        with open(record, "w", encoding="utf-8") as f:
            f.write('{"earlier":true}\n' * 40000 + '{"cut":')
        with open(record, "rb") as f:
            before = f.read()
        limit = len(before) + 300

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        done = subprocess.run([PROGRAMS["cli"], "make", "-p", "0", "update.vup", "--dry-run",
                               "--record", "jobs.jsonl", "--json"], cwd=self.dir, env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              preexec_fn=limited)
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        result = self.json_lines(done)[-1]
        self.assertIn("The job record was not written: cannot write the output file "
                      "'jobs.jsonl': File too large", result["message"])
        with open(record, "rb") as f:
            self.assertEqual(f.read(), before)


class BenchLockTest(BenchTest):
    """The simulated bench changes one command at a time: two inserts of one card into two
    programmers at the same moment never both succeed."""

    def test_one_card_goes_into_one_programmer(self):
        self.ok("cardsim", "create", "twin", "--id", "98:E3")
        for n in ("1", "2"):
            self.ok("cardsim", "attach", n)
        for round_ in range(25):
            with self.subTest(round=round_):
                inserts = [subprocess.Popen([PROGRAMS["cardsim"], "insert", n, "twin"],
                                            cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                           for n in ("1", "2")]
                codes = []
                for process in inserts:
                    process.communicate(timeout=60)
                    codes.append(process.returncode)
                self.assertEqual(sorted(codes), [0, 1], codes)
                shown = self.ok("cardsim", "show").stdout.decode()
                self.assertEqual(shown.count("card: twin"), 1, shown)
            for n in ("1", "2"):
                self.ok("cardsim", "eject", n)


class JsonSchemaTest(BenchTest):
    """Every command's --json output is JSON Lines that the schema accepts."""

    def test_every_command(self):
        name = "Prüf.vup"
        built = "Gebäude ✓.vup"
        os.rename(self.update, self.path(name))
        image = self.path("image.bin")
        with open(image, "wb") as f:
            f.write(bytes(4096))
        commands = [
            (["validate", name], 0),
            (["build", built, name], 0),
            (["list"], 0),
            (["id", "-p", "0"], 0),
            (["info", "-p", "0"], 0),
            (["inspect", "-p", "0"], 0),
            (["inspect", "image.bin"], 0),
            (["erase", "-p", "0"], 0),
            (["blank", "-p", "0"], 0),
            (["make", "-p", "0", name], 0),
            (["verify", "-p", "0", "image.bin"], 4),
            (["erase", "-p", "0"], 0),
            (["write", "-p", "0", built], 0),
            (["verify", "-p", "0", built], 0),
            (["read", "-p", "0", "read ü.bin"], 0),
            (["blank", "-p", "0"], 4),
            (["validate", "missing ü.vup"], 1),
            (["id", "-p", "5"], 1),
            # A failure raised under a card command keeps the command's own fields.
            (["read", "-p", "5", "lost.bin"], 1),
            (["write", "-p", "5", built], 1),
        ]
        for args, code in commands:
            with self.subTest(args=args):
                done = self.run_program("cli", *args, "--json")
                self.assertEqual(done.returncode, code, done.stderr.decode())
                lines = self.json_lines(done)
                result = lines[-1]
                self.assertEqual(result["command"], args[0])
                if "-p" in args:
                    self.assertEqual(result["programmer"], DEVICE0 if args[2] == "0"
                                     else "\\\\.\\vlmr1200-5")
                if args[0] in ("validate", "make", "write"):
                    # UTF-8 passes through as UTF-8, in the bytes as in the value.
                    self.assertEqual(result["file"], args[-1])
                    self.assertIn(args[-1].encode("utf-8"), done.stdout)
                if args[0] in ("make", "write", "erase") and code == 0:
                    phases = [l["phase"] for l in lines if l["type"] == "progress"]
                    self.assertIn("Erasing card...", phases)
        listed = json.loads(self.ok("cli", "list", "--json").stdout)["programmers"]
        self.assertEqual([(p["number"], p["deviceName"]) for p in listed], [(0, DEVICE0)])


class BatchTest(BenchTest):
    """make on four programmers at once: a good card, a demo card, a card too small and a
    programmer that vanishes while it writes."""

    NAMES = ["good", "demo", "small", "gone"]

    def setUp(self):
        super().setUp()
        for n, (card, ident) in enumerate(zip(self.NAMES, ["98:E3", "98:E3", "98:EA", "98:E3"])):
            self.ok("cardsim", "attach", str(n)) if n > 0 else self.ok("cardsim", "eject", "0")
            self.ok("cardsim", "create", card, "--id", ident)
            self.ok("cardsim", "insert", str(n), card)
        self.ok("cardsim", "image", "1", "--demo")
        # Larger than the 2 MiB card, small enough for the 4 MiB ones.
        self.ok("vupgen", "--seed", "4", "--size", "3M", self.update)

    def raw(self, n):
        """The SHA-256 of every raw page of card n (cardsim export-raw)."""
        out = self.path(f"raw{n}.bin")
        self.ok("cardsim", "export-raw", self.NAMES[n], out)
        with open(out, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def test_four_programmers_each_end_their_own_way(self):
        # Past the erase, inside the write (the requests of a blank 4 MiB card's run).
        self.ok("cardsim", "fault", "3", "--vanish-after", "956")
        done = self.run_program("cli", "make", "-p", "0,1,2,3", "update.vup", "--yes",
                                "--record", "jobs.jsonl")
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 1, err)
        self.assertIn("programmer 1: A demo card is in the programmer.", err)
        self.assertIn("programmer 2: The data card does not have sufficient space", err)
        self.assertIn("programmer 3: The USB device could not be found.", err)
        table = done.stdout.decode().splitlines()
        self.assertEqual(table[0].split(), ["PROGRAMMER", "CARD", "RESULT", "TIME", "MB/S"])
        # The result is the third column from the right (the card column may be "98:E3 x1").
        self.assertEqual([row.split()[-3] for row in table[1:5]],
                         ["ok", "refused", "failed", "failed"])
        self.assertEqual(self.temp_files(), [])

        [record] = self.records("jobs.jsonl")
        self.assertEqual((record["result"], record["exitCode"]), ("failed", 1))
        self.assertRegex(record["imageSha256"], "^[0-9a-f]{64}$")
        good, demo, small, gone = record["programmers"]
        self.assertEqual([p["programmer"] for p in record["programmers"]],
                         ["\\\\.\\vlmr1200-%d" % n for n in range(4)])
        size = record["imageSize"]
        self.assertEqual((good["result"], good["exitCode"]), ("ok", 0))
        self.assertEqual((good["bytesWritten"], good["bytesVerified"]), (size, size))
        self.assertEqual((good["card"]["maker"], good["card"]["device"]), (0x98, 0xE3))
        self.assertEqual(good["card"]["geometry"], good["geometry"])
        self.assertEqual((good["blocksErased"], good["badBlocksBefore"]), (512, []))
        self.assertEqual(list(good["phaseSeconds"]),
                         ["inspect", "open", "erase", "write", "verify"])
        self.assertEqual((demo["result"], demo["exitCode"], demo["demo"]), ("refused", 5, True))
        self.assertEqual(demo["bytesWritten"], 0)
        self.assertEqual((small["result"], small["card"]["device"]), ("failed", 0xEA))
        self.assertLess(small["capacity"], size)
        self.assertEqual(small["blocksErased"], 0)
        self.assertEqual(gone["result"], "failed")
        self.assertIn("could not be found", gone["message"])
        self.assertEqual(gone["blocksErased"], 512)
        self.assertTrue(0 < gone["bytesWritten"] < size, gone["bytesWritten"])
        self.assertEqual(gone["bytesVerified"], 0)

        # The next run, on one programmer, appends a second line.
        again = self.run_program("cli", "make", "-p", "0", "update.vup", "--record",
                                 "jobs.jsonl", "--json")
        lines = self.json_lines(again)
        self.assertEqual(again.returncode, 0, again.stderr.decode())
        self.assertEqual(len(self.records("jobs.jsonl")), 2)
        self.assertEqual((lines[-1]["result"], lines[-1]["programmer"]), ("ok", DEVICE0))
        self.assertTrue(all(line["programmer"] == DEVICE0 for line in lines))

    def test_json_lines_carry_their_programmer(self):
        done = self.run_program("cli", "make", "-p", "all", "update.vup", "--yes", "--json")
        # A failed card outranks a refused one.
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        lines = self.json_lines(done)
        for n in (0, 3):
            phases = [l["phase"] for l in lines
                      if l["type"] == "progress" and (l["programmer"] or "").endswith(f"-{n}")]
            self.assertEqual(phases[-1], "Verifying card...")
            self.assertIn("Erasing card...", phases)
        result = lines[-1]
        self.assertEqual((result["result"], result["programmer"]), ("failed", None))
        self.assertEqual([c["result"] for c in result["cards"]],
                         ["ok", "refused", "failed", "ok"])
        # One form of a card: id and info describe the card as make did.
        made = result["cards"][0]["card"]
        info = json.loads(self.ok("cli", "info", "-p", "0", "--json").stdout)
        self.assertEqual(info["card"], made)
        ident = json.loads(self.ok("cli", "id", "-p", "0", "--json").stdout)
        self.assertEqual(ident["card"], dict(made, capacity=None, badBlocks=None))
        self.assertEqual((made["geometry"]["pageSize"], made["badBlocks"]), (512, []))

    def test_dry_run_changes_no_card(self):
        before = [self.raw(n) for n in range(4)]
        done = self.run_program("cli", "make", "-p", "all", "update.vup", "--dry-run",
                                "--record", "dry.jsonl")
        self.assertEqual(done.returncode, 1, done.stderr.decode())
        self.assertEqual([self.raw(n) for n in range(4)], before)
        [record] = self.records("dry.jsonl")
        self.assertEqual((record["result"], record["dryRun"]), ("dry-run", True))
        cards = record["programmers"]
        self.assertEqual([c["result"] for c in cards], ["dry-run"] * 4)
        self.assertEqual([c["wouldResult"] for c in cards], ["ok", "refused", "failed", "ok"])
        self.assertIn("A real run would erase 512 blocks", cards[0]["message"])
        self.assertEqual([c["blocksErased"] + c["bytesWritten"] for c in cards], [0] * 4)

    def test_cancel_stops_every_card_and_leaves_them_erasable(self):
        for n in (0, 3):
            self.ok("cardsim", "timing", str(n), "on", "--program-us", "4000")
        process = subprocess.Popen([PROGRAMS["cli"], "make", "-p", "0,3", "update.vup", "--json"],
                                   cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        writing = set()
        while len(writing) < 2:
            line = process.stdout.readline()
            if not line:
                self.fail("the run ended before both wrote: " + process.stderr.read().decode())
            line = json.loads(line)
            if line.get("phase") == "Transferring data...":
                writing.add(line["programmer"])
        process.send_signal(signal.SIGINT)
        out, err = process.communicate(timeout=30)
        result = json.loads(out.decode().splitlines()[-1])
        self.assertEqual(process.returncode, 130, result)
        self.assertEqual([c["result"] for c in result["cards"]], ["cancelled", "cancelled"])
        self.assertEqual(self.temp_files(), [])
        for n in (0, 3):
            self.ok("cardsim", "timing", str(n), "off")
            self.ok("cli", "erase", "-p", str(n))


CARD_PHASES = ["Erasing card...", "Transferring data...", "Verifying card..."]
MAKE_PHASES = ["Building update..."] + CARD_PHASES
PHASE_LINE = re.compile(r"^(?:(programmer \d+): )?((?:Building update|Erasing card|Transferring data"
                        r"|Verifying card|Reading card|Checking card)\.\.\.)(.*)$")


class ProgressEndsTest(BenchTest):
    """Every phase ends where its work ends: its last progress object has done = total and its
    last plain line says 100%, on one programmer and on two."""

    def test_every_phase_ends_at_its_total(self):
        self.second_programmer()
        self.ok("cli", "build", "packed.vup", "update.vup")
        both = [DEVICE0, DEVICE0[:-1] + "1"]
        commands = [
            # arguments, the phases with the programmers they run on (None: the update's build)
            (["make", "-p", "0", "update.vup"], [(DEVICE0, p) for p in MAKE_PHASES]),
            (["make", "-p", "0,1", "update.vup", "--yes"],
             [(None, MAKE_PHASES[0])] + [(d, p) for d in both for p in CARD_PHASES]),
            (["erase", "-p", "0"], [(DEVICE0, "Erasing card...")]),
            (["write", "-p", "0", "packed.vup"], [(DEVICE0, p) for p in CARD_PHASES[:2]]),
            (["verify", "-p", "0", "packed.vup"], [(DEVICE0, "Verifying card...")]),
            (["read", "-p", "0", "card.bin"], [(DEVICE0, "Reading card...")]),
            (["erase", "-p", "0"], [(DEVICE0, "Erasing card...")]),
            (["blank", "-p", "0"], [(DEVICE0, "Checking card...")]),
        ]
        for args, phases in commands:
            with self.subTest(args=args, output="json"):
                done = self.run_program("cli", *args, "--json")
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                last = {}
                for line in self.json_lines(done)[:-1]:
                    last[(line["programmer"], line["phase"])] = line
                self.assertEqual(sorted(last, key=str), sorted(phases, key=str))
                for key, line in last.items():
                    self.assertEqual((line["done"], line["percent"]), (line["total"], 100.0), key)
            with self.subTest(args=args, output="lines"):
                done = self.run_program("cli", *args)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                last = {}
                for line in done.stderr.decode().splitlines():
                    match = PHASE_LINE.match(line)
                    if match:
                        last[(match.group(1), match.group(2))] = match.group(3)
                several = "," in args[2]
                for programmer, phase in phases:
                    label = ("programmer " + programmer[-1]) if several and programmer else None
                    self.assertRegex(last.get((label, phase), ""), r"^ 100%", (label, phase))


@unittest.skipUnless(shutil.which("tmux"), "tmux is not installed")
class TerminalWidthTest(BenchTest):
    """make on a terminal (a tmux pane) of 50, 80 and 120 columns, on one programmer and on
    two: no line is wider than the pane, each redraw lands on the rows it replaces, and every
    phase leaves one line, at 100%."""

    def setUp(self):
        super().setUp()
        self.second_programmer()
        # Slow enough for many redraws of every phase.
        for n in ("0", "1"):
            self.ok("cardsim", "timing", n, "on", "--erase-us", "2000", "--program-us", "1500",
                    "--read-us", "500")
        self.socket = self.path("tmux.socket")
        self.tmux_env = {k: v for k, v in self.env.items() if not k.startswith("TMUX")}
        self.tmux_env["TERM"] = "xterm-256color"

    def tearDown(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.tmux_env,
                       capture_output=True)
        super().tearDown()

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null", *args],
                              env=self.tmux_env, capture_output=True, check=True).stdout.decode()

    def start_in_pane(self, columns, *args):
        """Starts cardwright-cli in a new pane `columns` wide; returns the pane's name."""
        name = f"w{columns}-{len(args)}-{time.monotonic_ns()}"
        keep = ("CARDWRIGHT_BENCH", "XDG_RUNTIME_DIR", "TMPDIR", "LC_ALL")
        env = " ".join(f"{k}={shlex.quote(self.env[k])}" for k in keep)
        command = " ".join(shlex.quote(a) for a in (PROGRAMS["cli"], *args))
        self.tmux("new-session", "-d", "-s", name, "-x", str(columns), "-y", "60", "-c",
                  self.dir, f"env {env} {command}; echo EXIT=$?; sleep 600")
        return name

    def pane_text(self, name):
        """The pane's text, history included, each wrapped line joined to one."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-", "-E", "-", "-t", name)

    def in_pane(self, columns, *args, name=None):
        """Runs cardwright-cli in a new pane (or waits for the one named) and returns its exit
        code and the pane's lines."""
        name = name or self.start_in_pane(columns, *args)
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline:
            text = self.pane_text(name)
            found = re.search(r"^EXIT=(\d+)$", text, re.M)
            if found:
                self.tmux("kill-session", "-t", name)
                lines = [line.rstrip() for line in text.splitlines()]
                return int(found.group(1)), lines[:lines.index(found.group(0))]
            time.sleep(0.2)
        self.fail("no end in the pane:\n" + text)

    def test_a_question_that_waits_is_no_stall(self):
        self.ok("cardsim", "image", "0", "--preprogrammed")
        name = self.start_in_pane(80, "make", "-p", "0", "update.vup")
        deadline = time.monotonic() + 30
        while "[y/N]" not in self.pane_text(name):
            self.assertLess(time.monotonic(), deadline, self.pane_text(name))
            time.sleep(0.2)
        time.sleep(11)
        self.tmux("send-keys", "-t", name, "n", "Enter")
        code, lines = self.in_pane(80, name=name)
        self.assertEqual(code, 5, "\n".join(lines))
        self.assertNotIn("no response", "\n".join(lines))

    def test_one_and_two_programmers(self):
        for columns in (50, 80, 120):
            for programmers in ("0", "0,1"):
                with self.subTest(columns=columns, programmers=programmers):
                    code, lines = self.in_pane(columns, "make", "-p", programmers, "update.vup")
                    screen = "\n".join(lines)
                    self.assertEqual(code, 0, screen)
                    for line in lines:
                        self.assertLessEqual(len(line), columns, screen)
                    if programmers == "0":
                        expected = [("", p) for p in MAKE_PHASES]
                    else:
                        expected = [("", MAKE_PHASES[0])] + [
                            (f"programmer {n} +", p) for n in (0, 1) for p in CARD_PHASES]
                        for n in (0, 1):
                            rows = [l for l in lines if re.match(f"programmer {n} +ok: ", l)]
                            self.assertEqual(len(rows), 1, screen)
                    for label, phase in expected:
                        shown = [l for l in lines if re.match(label + re.escape(phase), l)]
                        self.assertEqual(len(shown), 1, f"{label}{phase}\n{screen}")
                        self.assertIn("100%", shown[0], screen)


class ResultSummaryTest(BenchTest):
    """A card made on one programmer ends with what was written and verified, the time and
    the speed; --record keeps that output and its JSON shape."""

    SUMMARY = re.compile(r"^Written and verified: (\d+) bytes\nTime: \d+\.\d s, \d+\.\d\d MB/s$")

    def test_summary_with_and_without_record(self):
        outputs = []
        for record in ([], ["--record", "jobs.jsonl"]):
            with self.subTest(record=record):
                done = self.run_program("cli", "make", "-p", "0", "update.vup", *record)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                first, summary = done.stdout.decode().rstrip("\n").split("\n", 1)
                self.assertEqual(first, "The card was successully programmed.")
                written = verified = self.SUMMARY.match(summary).group(1)
                self.assertGreater(int(written), 256 << 10)
                result = self.json_lines(
                    self.run_program("cli", "make", "-p", "0", "update.vup", "--json", *record))[-1]
                self.assertEqual(result["programmer"], DEVICE0)
                self.assertEqual((result["bytesWritten"], result["bytesVerified"]),
                                 (int(written), int(verified)))
                outputs.append(result)
        self.assertEqual(list(outputs[0]), list(outputs[1]))
        records = self.records("jobs.jsonl")
        self.assertEqual(len(records), 2)
        self.assertEqual([r["tool"] for r in records], ["cardwright-cli"] * 2)
        self.assertEqual(records[1]["programmers"][0]["bytesWritten"], outputs[1]["bytesWritten"])


class MessageTest(BenchTest):
    """Each message once, and the one that says what happened."""

    def test_run_messages_once(self):
        done = self.run_program("cli", "make", "-p", "5", "update.vup")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().count("could not be found"), 1, done.stderr)
        self.ok("cardsim", "image", "0", "--demo")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--yes")
        self.assertEqual(done.returncode, 5)
        self.assertEqual(done.stderr.decode().count("A demo card is in the programmer."), 1,
                         done.stderr)

    def test_declined_question_says_nothing_was_erased(self):
        self.ok("cardsim", "image", "0", "--preprogrammed")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--no", "--json")
        self.assertEqual(done.returncode, 5)
        self.assertEqual(self.json_lines(done)[-1]["message"],
                         "Nothing was erased: a question was answered No.")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--no")
        self.assertEqual(done.stderr.decode().splitlines()[-1],
                         "cardwright-cli make: Nothing was erased: a question was answered No.")

    def test_usage_errors(self):
        done = self.run_program("cli", "bogus")
        self.assertEqual(done.returncode, 2)
        self.assertIn("unknown command 'bogus'", done.stderr.decode())
        # With --json a usage error still ends in the one result object.
        for args, command in ((["bogus"], None), (["id", "-p", "40"], "id"),
                              (["make", "update.vup"], "make"), (["inspect"], "inspect")):
            with self.subTest(args=args):
                done = self.run_program("cli", *args, "--json")
                self.assertEqual(done.returncode, 2, done.stderr.decode())
                [result] = self.json_lines(done)
                self.assertEqual((result["command"], result["result"]), (command, "failed"))
                self.assertTrue(result["message"])

    def test_stalled_programmer_is_named(self):
        self.second_programmer()
        self.ok("cardsim", "fault", "1", "--hang-after", "20")
        with open(self.path("err.txt"), "wb") as err:
            process = subprocess.Popen([PROGRAMS["cli"], "make", "-p", "0,1", "update.vup"],
                                       cwd=self.dir, env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=err)
            notice = "programmer 1: no response from the programmer for 10 s; Ctrl-C to abort"
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and process.poll() is None:
                with open(self.path("err.txt"), encoding="utf-8") as f:
                    if notice in f.read():
                        break
                time.sleep(0.5)
            process.send_signal(signal.SIGINT)
            process.communicate(timeout=30)
        with open(self.path("err.txt"), encoding="utf-8") as f:
            text = f.read()
        self.assertIn(notice, text)
        self.assertEqual(process.returncode, 130, text)

    def test_dry_run_plan_through_a_pipe(self):
        self.ok("cardsim", "image", "0", "--preprogrammed")
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "--dry-run")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertIn("programmer 0: A real run would ask twice about pre-programmed map data",
                      done.stdout.decode())


class DashAndQuietTest(BenchTest):
    """'-' is standard output for an output, standard input for an input read as a stream,
    and refused elsewhere; --quiet leaves only failures and the result."""

    def test_dash(self):
        done = self.run_program("cli", "read", "-p", "0", "-")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(len(done.stdout), 4 << 20)
        built = self.run_program("cli", "build", "-", "update.vup")
        self.assertEqual(built.returncode, 0, built.stderr.decode())
        self.assertEqual(self.run_program("cli", "validate", "-", input=built.stdout).returncode, 0)
        # An input streamed in is repackaged as the same bytes in a file are.
        streamed = self.run_program("cli", "build", "again.vup", "-", input=built.stdout)
        self.assertEqual(streamed.returncode, 0, streamed.stderr.decode())
        with open(self.path("built.vup"), "wb") as f:
            f.write(built.stdout)
        self.ok("cli", "build", "from-file.vup", "built.vup")
        with open(self.path("again.vup"), "rb") as f, open(self.path("from-file.vup"), "rb") as g:
            self.assertEqual(f.read(), g.read())
        self.assertEqual(len(self.ok("vupgen", "--size", "64K", "-").stdout), 64 << 10)
        self.assertGreater(len(self.ok("cardsim", "export-raw", "c", "-").stdout), 4 << 20)
        for args in (["write", "-p", "0", "-"], ["verify", "-p", "0", "-"],
                     ["make", "-p", "0", "-"], ["inspect", "-"],
                     ["make", "-p", "0", "update.vup", "--record", "-"],
                     ["read", "-p", "0", "-", "--json"], ["build", "-", "update.vup", "--json"]):
            with self.subTest(args=args):
                done = self.run_program("cli", *args, input=b"")
                self.assertEqual(done.returncode, 2, done.stderr.decode())
                self.assertIn("standard ", done.stderr.decode() + done.stdout.decode())
        self.assertFalse(os.path.exists(self.path("-")))

    def test_quiet(self):
        for args, out in ((["make", "-p", "0", "update.vup"], "The card was successully"),
                          (["erase", "-p", "0"], "The card was erased."),
                          (["make", "-p", "0", "update.vup", "--dry-run"],
                           "programmer 0: A real run would")):
            for quiet in ("-q", "--quiet"):
                with self.subTest(args=args, quiet=quiet):
                    done = self.run_program("cli", *args, quiet)
                    self.assertEqual(done.returncode, 0, done.stderr.decode())
                    self.assertEqual(done.stderr, b"")
                    self.assertTrue(done.stdout.decode().startswith(out), done.stdout)
        done = self.run_program("cli", "make", "-p", "0", "update.vup", "-q", "--json")
        self.assertEqual(len(self.json_lines(done)), 1)
        done = self.run_program("cli", "make", "-p", "5", "update.vup", "-q")
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.decode().count("could not be found"), 1, done.stderr)


class DocsTest(unittest.TestCase):
    """The man pages and the bash completion name every command and every option the
    programs' parsers have (as --help-all shows them), and what the help points to is
    installed."""

    PROGRAMS = ("cli", "cardsim", "vupgen")
    NAMES = {"cli": "cardwright-cli", "cardsim": "cardsim", "vupgen": "vupgen"}

    @staticmethod
    def parser_tables(program):
        """{command: (options, positionals)} from the program's --help-all; "" is the
        program itself. Positionals are (name, repeated)."""
        text = subprocess.run([PROGRAMS[program], "--help-all"], capture_output=True,
                              check=True).stdout.decode()
        tables = {"": (set(), [])}
        command, section, listed = "", None, False
        for line in text.splitlines():
            if listed and re.match(r"^[a-z][\w-]*$", line):
                command = line
                tables[command] = (set(), [])
                continue
            heading = re.match(r"^ *(Options|Positionals|Subcommands):$", line)
            if heading:
                section = heading.group(1)
                listed = listed or line == "Subcommands:"
                continue
            indent = "  " if command == "" else "    "
            item = re.match("^" + indent + r"(\S+)(.*)$", line)
            if not item or section not in ("Options", "Positionals"):
                continue
            if section == "Options" and item.group(1).startswith("-"):
                tables[command][0].update(item.group(1).split(","))
            elif section == "Positionals":
                tables[command][1].append((item.group(1), "..." in item.group(2).split()))
        return tables

    @staticmethod
    def man_text(name):
        with open(os.path.join(SOURCE, "dist", "man", name + ".1"), encoding="utf-8") as f:
            text = f.read()
        return re.sub(r"\\f[BIRP]", "", text.replace("\\-", "-"))

    @staticmethod
    def man_sections(text):
        """{section: text} and, for COMMANDS, {command: text of its entry}."""
        sections = dict(re.findall(r"^\.SH (\S+)\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S))
        entries = {}
        for entry in re.split(r"^\.T[PQ]\n", sections.get("COMMANDS", ""), flags=re.M)[1:]:
            first = re.sub(r'^\.\w+ *|"', "", entry.splitlines()[0]).split()
            if first:
                entries.setdefault(first[0], "")
                entries[first[0]] += entry
        return sections, entries

    @staticmethod
    def has(text, option):
        return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None

    def complete(self, name, words):
        """What bash completion offers for the last of `words` (the one being typed)."""
        script = (". /usr/share/bash-completion/bash_completion; "
                  f". {shlex.quote(os.path.join(SOURCE, 'dist', 'completion', name))}; "
                  "COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
                  "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
                  f"_{name.replace('-', '_')}; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
        with tempfile.TemporaryDirectory(prefix="cw-completion-") as bench:
            # A bench with programmer 0 and card c, which the completion offers.
            os.mkdir(os.path.join(bench, "cards"))
            for file in ("cards/c.card", "programmer-0.conf"):
                open(os.path.join(bench, file), "w", encoding="utf-8").close()
            env = dict(os.environ, CARDWRIGHT_BENCH=bench, CARDWRIGHT_USB_DRIVER="sim")
            done = subprocess.run(["bash", "-c", script, "bash", name, *words],
                                  capture_output=True, env=env, cwd=bench, check=True)
        return set(done.stdout.decode().split())

    @unittest.skipUnless(os.path.exists("/usr/share/bash-completion/bash_completion"),
                         "bash-completion is not installed")
    def test_every_option_in_man_page_and_completion(self):
        for program in self.PROGRAMS:
            name = self.NAMES[program]
            tables = self.parser_tables(program)
            sections, entries = self.man_sections(self.man_text(name))
            commands = sorted(c for c in tables if c)
            if commands:
                with self.subTest(program=name, commands="completion"):
                    self.assertEqual(self.complete(name, [""]), set(commands))
                with self.subTest(program=name, commands="man page"):
                    self.assertEqual(sorted(entries), commands)
            for command, (options, positionals) in tables.items():
                where = entries.get(command, "") + sections.get("OPTIONS", "")
                if command == "":
                    where = sections.get("OPTIONS", "") + sections.get("SYNOPSIS", "")
                for option in sorted(options):
                    with self.subTest(program=name, command=command, option=option):
                        self.assertTrue(self.has(where, option), "not in the man page")
                if name == "vupgen":
                    continue
                words = [command, "-"] if command else ["-"]
                offered = self.complete(name, words)
                with self.subTest(program=name, command=command, completion="options"):
                    self.assertEqual(sorted(options - offered), [])
                if command and positionals and not positionals[-1][1]:
                    # Past its last argument a command takes options only.
                    values = ["0"] * len(positionals)
                    needed = [o for o in options if o in ("-p", "--id", "--page", "--bit")]
                    filled = ["-p", "0"] if "-p" in needed else []
                    with self.subTest(program=name, command=command, completion="past args"):
                        self.assertEqual(self.complete(name, [command, *filled, *values, ""]),
                                         set())

    def test_help_points_to_what_is_installed(self):
        with open(os.path.join(SOURCE, "cmake", "Packaging.cmake"), encoding="utf-8") as f:
            installed = set(re.findall(r"\$\{PROJECT_SOURCE_DIR\}/(?:docs/)?([\w.-]+\.(?:md|json))",
                                       f.read()))
        for program in self.PROGRAMS:
            name = self.NAMES[program]
            helps = subprocess.run([PROGRAMS[program], "--help-all"], capture_output=True,
                                   check=True).stdout.decode()
            with self.subTest(program=name):
                self.assertEqual(re.findall(r"\bdocs/[\w./-]+", helps), [])
            for doc in re.findall(r"/usr/share/doc/cardwright/([\w.-]+)",
                                  helps + self.man_text(name)):
                with self.subTest(program=name, doc=doc):
                    self.assertIn(doc, installed)


def main():
    global SCHEMA, RECORD_SCHEMA, SOURCE
    parser = argparse.ArgumentParser()
    for program in ("cli", "cardsim", "vupgen", "schema", "record-schema", "source"):
        parser.add_argument("--" + program, required=True)
    options, rest = parser.parse_known_args()
    SOURCE = os.path.abspath(options.source)
    PROGRAMS.update(cli=os.path.abspath(options.cli), cardsim=os.path.abspath(options.cardsim),
                    vupgen=os.path.abspath(options.vupgen))
    with open(options.schema, encoding="utf-8") as f:
        SCHEMA = json.load(f)
    jsonschema.Draft202012Validator.check_schema(SCHEMA)
    with open(options.record_schema, encoding="utf-8") as f:
        RECORD_SCHEMA = json.load(f)
    jsonschema.Draft202012Validator.check_schema(RECORD_SCHEMA)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
