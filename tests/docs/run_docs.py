#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs the examples the documentation shows, on virtual boards, as written.

    run_docs.py SOURCE_DIR BUILD_DIR [FILE...]

The examples are taken from the files themselves each run, so one changed
or added later is run without touching this script:

- Markdown (README.md, docs/*.md): fenced ```sh / ```console blocks, and
  unlabelled blocks whose first line is a "$ " command. In a block with
  "$ " lines, the lines after a command up to the next one are its output
  (standard output and standard error, as a terminal shows them); in a
  block without them every line is a command and only its status counts.
  In a table with an "example" column, each `tav ...` span is a command,
  and a `...` span after "→" its one line of output. ```c blocks are
  built against the library (wrapped in a main() when they have none) and
  run; ```python blocks run under /usr/bin/python3 with the build's package.
- Man pages (docs/man/*.1): the lines of the EXAMPLES section (those
  between .nf and .fi where it has them).
- --help of tav (each command), tav-sim and tav-i2cdev: the lines under
  "Examples:".

In shown output, a line "..." stands for any lines and "..." within a line
for any text. A command must exit with 0, unless the doc shows output that
ends with what the command printed to standard error: then the failure is
the documented result.

Markers, in an HTML comment before a Markdown block or a roff comment
(.\\") before a man page line, and kept few:
  not run: REASON       the block is skipped, and counted, with the reason
  output varies         the output is not compared (the status still is)
  tav-sim: OPTIONS      the boards for the block (default: --boards 2)
  setup: COMMAND        run before the block, on its boards, silently
  file: NAME            the block is also written to NAME in the scratch
                        folder (a .c file is built there as the program NAME
                        without .c)

Each file runs in a scratch folder of its own that holds links to the
source tree's folders the docs name and build/ (so "build/tools/tav/tav" and
"examples/ping.py" are found) and the input files the docs name. Commands
run in order, under one tav-sim while the boards stay the same, with a
pause between two (a person typing; an EEPROM's write cycle is over by
then); I2C memories last through the file (--state-dir). Commands that
start a tav-sim of their own run outside the harness's.
"""
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

PAUSE = 0.03           # between two commands, as between two typed ones
COMMAND_TIMEOUT = 120
DEFAULT_BOARDS = ["--boards", "2"]
SHELL_LANGUAGES = {"sh", "console", "shell", "bash", "shell-session"}


class Example:
    def __init__(self, where, kind, markers):
        self.where = where           # "FILE:LINE"
        self.kind = kind             # "shell", "c" or "python"
        self.commands = []           # [(line, command, shown output or None)]
        self.source = ""             # the code of a c or python block
        self.skip = markers.get("not run")
        self.varies = "output varies" in markers
        self.sim = shlex.split(markers["tav-sim"]) if "tav-sim" in markers else None
        self.setups = markers.get("setup", [])
        self.file = markers.get("file")


def parse_marker(text, markers):
    text = text.strip()
    for key in ("not run", "tav-sim", "setup", "file"):
        if text.startswith(key + ":"):
            value = text[len(key) + 1:].strip()
            if key == "setup":
                markers.setdefault("setup", []).append(value)
            else:
                markers[key] = value
            return True
    if text.startswith("output varies"):
        markers["output varies"] = True
        return True
    return False


def console_commands(lines, first_line, dollar):
    """[(line, command, shown)] of a block's lines; shown is None when the
    block shows no output (no "$ " lines)."""
    commands = []
    if not dollar:
        pending, start = "", None
        for number, line in enumerate(lines, first_line):
            stripped = line.strip()
            if not pending and (not stripped or stripped.startswith("#")):
                continue
            if start is None:
                start = number
            if stripped.endswith("\\"):
                pending += stripped[:-1] + " "
                continue
            commands.append((start, pending + stripped, None))
            pending, start = "", None
        return commands
    current = None
    for number, line in enumerate(lines, first_line):
        if line.startswith("$ "):
            if current:
                commands.append(current)
            current = (number, line[2:].strip(), [])
        elif current is not None:
            if current[2] == [] and current[1].endswith("\\") and line.startswith("> "):
                current = (current[0], current[1][:-1] + " " + line[2:].strip(), [])
            else:
                current[2].append(line)
    if current:
        commands.append(current)
    result = []
    for number, command, shown in commands:
        while shown and not shown[-1].strip():
            shown.pop()
        result.append((number, command, "\n".join(shown)))
    return result


def markdown_examples(path, label):
    examples = []
    lines = open(path, encoding="utf-8").read().split("\n")
    markers = {}
    i = 0
    table_column = None
    while i < len(lines):
        line = lines[i]
        stripped = line.strip()
        comment = re.fullmatch(r"<!--(.*)-->", stripped)
        if comment:
            if parse_marker(comment.group(1), markers):
                i += 1
                continue
        fence = re.fullmatch(r"(\s*)```\s*([\w+-]*)\s*", line)
        if fence:
            indent, language = len(fence.group(1)), fence.group(2).lower()
            start = i + 1
            j = start
            while j < len(lines) and not re.fullmatch(r"\s*```\s*", lines[j]):
                j += 1
            body = [l[indent:] if l[:indent].strip() == "" else l for l in lines[start:j]]
            first = next((l for l in body if l.strip()), "")
            where = "%s:%d" % (label, start)
            if language in SHELL_LANGUAGES or (language == "" and first.startswith("$ ")):
                example = Example(where, "shell", markers)
                dollar = any(l.startswith("$ ") for l in body)
                example.commands = console_commands(body, start + 1, dollar)
                if example.commands:
                    examples.append(example)
            elif language in ("c", "python") or "file" in markers:
                example = Example(where, language if language in ("c", "python") else "file", markers)
                example.source = "\n".join(body) + "\n"
                examples.append(example)
            markers = {}
            i = j + 1
            continue
        if stripped.startswith("|"):
            cells = [c.strip() for c in re.split(r"(?<!\\)\|", stripped)[1:-1]]
            if table_column is None:
                names = [c.lower() for c in cells]
                table_column = names.index("example") if "example" in names else -1
            elif table_column >= 0 and table_column < len(cells) and not set(cells[0]) <= set("-: "):
                cell = cells[table_column].replace("\\|", "|")
                for match in re.finditer(r"`(tav(?:-sim|-i2cdev)? [^`]*)`(?:\s*→\s*`([^`]*)`)?", cell):
                    example = Example("%s:%d" % (label, i + 1), "shell", markers)
                    example.commands = [(i + 1, match.group(1), match.group(2))]
                    examples.append(example)
                markers = {}
        else:
            table_column = None
            if stripped:
                markers = {}
        i += 1
    return examples


def unroff(text):
    text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\(dq", '"')
    text = text.replace("\\&", "").replace("\\e", "\\").replace("\\\\", "\\")
    return re.sub(r"\\f[BIRP]", "", text)


def man_examples(path, label):
    examples = []
    lines = open(path, encoding="utf-8").read().split("\n")
    inside = False
    body = []
    for number, line in enumerate(lines, 1):
        if line.startswith(".SH"):
            inside = line.split(None, 1)[1:] == ["EXAMPLES"]
            continue
        if inside:
            body.append((number, line))
    # Where the section sets its examples off with .nf/.fi, the prose around
    # them is prose.
    if any(line.startswith(".nf") for _, line in body):
        kept, filled = [], False
        for number, line in body:
            if line.startswith(".nf"):
                filled = True
            elif line.startswith(".fi"):
                filled = False
            elif filled or line.startswith('.\\"'):
                kept.append((number, line))
        body = kept
    markers = {}
    dollar = any(unroff(l).startswith("$ ") for _, l in body)
    current = None
    for number, line in body:
        if line.startswith('.\\"'):
            parse_marker(line[3:], markers)
            continue
        if line.startswith("."):
            continue
        text = unroff(line)
        if dollar and not text.startswith("$ "):
            if current is not None:
                shown = current.commands[0][2]
                current.commands[0] = (current.commands[0][0], current.commands[0][1],
                                       (shown + "\n" if shown else "") + text)
            continue
        if not text.strip():
            continue
        current = Example("%s:%d" % (label, number), "shell", markers)
        current.commands = [(number, text[2:] if dollar else text, "" if dollar else None)]
        examples.append(current)
        markers = {}
    return examples


def help_examples(program, words, label):
    done = subprocess.run([program] + words, capture_output=True, text=True, timeout=30)
    examples = []
    lines = done.stdout.split("\n")
    for i, line in enumerate(lines):
        if re.fullmatch(r"Examples?:\s*", line):
            for j in range(i + 1, len(lines)):
                if not lines[j].startswith(" "):
                    break
                example = Example("%s:%d" % (label, j + 1), "shell", {})
                example.commands = [(j + 1, lines[j].strip(), None)]
                examples.append(example)
    return done.stdout, examples


def all_help_examples(build):
    tav = os.path.join(build, "tools/tav/tav")
    examples = []
    text, found = help_examples(tav, ["--help"], "tav --help")
    examples += found
    section = re.search(r"^Commands:\n((?:  .*\n)+)", text, re.M)
    for name in re.findall(r"^  (\S+)", section.group(1) if section else "", re.M):
        group, found = help_examples(tav, [name, "--help"], "tav %s --help" % name)
        examples += found
        listing = subprocess.run([tav, name, "help"], capture_output=True, text=True, timeout=30)
        if listing.stdout.startswith("Usage: tav %s COMMAND" % name):
            for command in re.findall(r"^  (\S+)", listing.stdout, re.M):
                examples += help_examples(tav, [name, command, "--help"],
                                          "tav %s %s --help" % (name, command))[1]
    examples += help_examples(os.path.join(build, "sim/hidraw/tav-sim"), ["--help"], "tav-sim --help")[1]
    examples += help_examples(os.path.join(build, "tools/i2cdev/tav-i2cdev"), ["--help"],
                              "tav-i2cdev --help")[1]
    return examples


# The input files the docs name, and stand-ins for the reader's own programs.
INPUT_FILES = {
    # 256 bytes counting up: byte N is N, so a difference names itself.
    "image.bin": bytes(range(256)),
    # The reader's smbus2 script, run through tav-i2cdev.
    "my-smbus2-script.py": b"""from smbus2 import SMBus
with SMBus(0) as bus:
    print(hex(bus.read_byte_data(0x68, 0x0F)))
""",
    "script.py": b"""import tav
with tav.Board() as board:
    board.ping()
""",
    # The reader's test programs of tav-sim's help: a host that must come
    # back after an unplug, and one that must see its own replies.
    "reconnect-test": b"""#!/bin/sh
for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
    tav ping >/dev/null 2>&1 && tav ping >/dev/null 2>&1 && exit 0
    sleep 0.05
done
echo "reconnect-test: the board never came back" >&2
exit 1
""",
    "robustness-test": b"""#!/bin/sh
set -e
for i in 1 2 3 4 5 6; do
    [ "$(tav --checked ping)" = PONG ] || { echo "robustness-test: a reply that is not the ping's" >&2; exit 1; }
done
""",
}
INPUT_FILES["my-smbus-script.py"] = INPUT_FILES["my-smbus2-script.py"]


def make_scratch(source, build, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    # The folders of the tree the docs name (not tests/: pytest would
    # collect them).
    for entry in ("examples", "include", "packaging", "python"):
        os.symlink(os.path.join(source, entry), os.path.join(scratch, entry))
    os.symlink(build, os.path.join(scratch, "build"))
    # A pytest run in the folder collects the reader's tests, not the tree's.
    with open(os.path.join(scratch, "conftest.py"), "w") as f:
        f.write('collect_ignore = ["build", "examples", "include", "packaging", "python"]\n')
    for name, data in INPUT_FILES.items():
        target = os.path.join(scratch, name)
        with open(target, "wb") as f:
            f.write(data)
        if data.startswith(b"#!"):
            os.chmod(target, 0o755)
    os.makedirs(os.path.join(scratch, "state"))


def environment(source, build):
    env = dict(os.environ)
    tools = [os.path.join(build, p) for p in ("tools/tav", "sim/hidraw", "tools/i2cdev")]
    # Debian's interpreter first: the docs' python3 is the one that sees
    # Debian's packages.
    env["PATH"] = ":".join(tools + ["/usr/bin", "/bin", env.get("PATH", "")])
    # As installed: the loader finds libtav.so.1, Python the package.
    env["LD_LIBRARY_PATH"] = os.path.join(build, "src")
    env["PYTHONPATH"] = os.path.join(source, "python")
    env.pop("TAV_SIM_CONTROL", None)
    env.pop("UMOCKDEV_DIR", None)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


# Programs that change the machine (as root here) are never run: their
# examples need a "not run" marker.
NEVER_RUN = {"sudo", "su", "apt", "apt-get", "dpkg", "modprobe", "usbip", "usbipd", "udevadm",
             "ldconfig", "usermod", "ssh", "cmake", "pip", "pip3", "make"}


def first_word(command):
    try:
        words = shlex.split(command, comments=True)
    except ValueError:
        words = command.split()
    while words and re.fullmatch(r"\w+=.*", words[0]):
        words.pop(0)
    return words[0] if words else ""


def runs_own_sim(command):
    return os.path.basename(first_word(command)) == "tav-sim"


def run_one(command, cwd, env):
    """(status, combined output) of one shell command line."""
    try:
        done = subprocess.run(["/bin/sh", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=COMMAND_TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as e:
        return "timeout", (e.stdout or b"").decode("utf-8", "replace") + \
            "\n(no end within %d s)" % COMMAND_TIMEOUT


def run_stderr(command, cwd, env):
    """The last line a command writes to standard error (run again alone)."""
    done = subprocess.run(["/bin/sh", "-c", command], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=COMMAND_TIMEOUT)
    lines = [l for l in done.stderr.decode("utf-8", "replace").split("\n") if l.strip()]
    return lines[-1] if lines else ""


def child(jobs_path, results_path):
    """Under the harness's tav-sim: runs the commands, each after a pause."""
    jobs = json.load(open(jobs_path))
    results = []
    env = dict(os.environ)
    for job in jobs:
        time.sleep(PAUSE)
        status, output = run_one(job["command"], job["cwd"], env)
        result = {"status": status, "output": output}
        if status != 0 and job.get("shown"):
            time.sleep(PAUSE)
            result["stderr"] = run_stderr(job["command"], job["cwd"], env)
        results.append(result)
    json.dump(results, open(results_path, "w"))


def matches(shown, actual):
    def norm(text):
        lines = [l.rstrip() for l in text.split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines
    pattern = ""
    for line in norm(shown):
        if line.strip() == "...":
            pattern += r"(?:[^\n]*\n)*?"
        else:
            pattern += ".*?".join(re.escape(p) for p in line.split("...")) + r"\n"
    return re.fullmatch(pattern, "\n".join(norm(actual)) + "\n" if norm(actual) else "") is not None


def c_program(source):
    """A C block as a program: its #include lines first, the rest in main()."""
    if re.search(r"\bmain\s*\(", source):
        return source
    includes = [l for l in source.split("\n") if l.startswith("#include")]
    body = [l for l in source.split("\n") if not l.startswith("#include")]
    head = ["#include <stdio.h>", "#include <tav.h>"] + includes
    return "\n".join(head) + "\nint main(void)\n{\n" + "\n".join(body) + "\nreturn 0;\n}\n"


class Runner:
    def __init__(self, source, build, scratch_root):
        self.source, self.build, self.scratch_root = source, build, scratch_root
        self.env = environment(source, build)
        self.ran = self.skipped = 0
        self.failures = []
        self.skips = []

    def fail(self, where, command, expected, actual, status):
        self.failures.append((where, command, expected, actual, status))

    def judge(self, where, command, shown, varies, status, output, stderr):
        self.ran += 1
        if os.environ.get("TAV_DOCS_VERBOSE"):
            print("ran %s: %s (status %s)\n%s" % (where, command, status, indent(output)))
        if shown is not None and not varies and not matches(shown, output):
            self.fail(where, command, shown, output, status)
        elif status != 0:
            documented = shown and stderr and shown.rstrip().split("\n")[-1].rstrip() in (
                stderr.rstrip(), "...") and (varies or matches(shown, output))
            if not documented:
                self.fail(where, command, "exit status 0" + ("" if shown is None else ", output:\n" + shown),
                          output, status)

    def run_file(self, label, examples):
        scratch = os.path.join(self.scratch_root, re.sub(r"[^\w.-]", "_", label))
        make_scratch(self.source, self.build, scratch)
        state = os.path.join(scratch, "state")
        batch, batch_sim = [], None

        def flush():
            nonlocal batch, batch_sim
            if batch:
                self.run_batch(batch, batch_sim, scratch, state)
            batch, batch_sim = [], None

        # The files a doc shows are there before its first command, as
        # for a reader who made them all.
        for example in examples:
            if example.file:
                self.write_file(example, scratch)
        for example in examples:
            if example.skip:
                self.skipped += 1
                self.skips.append((example.where, example.skip))
                continue
            if example.kind == "file":
                continue
            if example.kind != "shell":
                flush()
                self.run_code(example, scratch, state)
                continue
            sim = example.sim or DEFAULT_BOARDS
            for setup in example.setups:
                if batch_sim not in (None, sim):
                    flush()
                batch_sim = sim
                batch.append((example, None, setup, None))
            for number, command, shown in example.commands:
                where = "%s:%d" % (example.where.rsplit(":", 1)[0], number)
                if os.path.basename(first_word(command)) in NEVER_RUN:
                    self.ran += 1
                    self.fail(where, command, "a 'not run' marker: %s is not run here" % first_word(command),
                              "(not run)", "-")
                    continue
                if runs_own_sim(command):
                    flush()
                    time.sleep(PAUSE)
                    status, output = run_one(command, scratch, self.env)
                    stderr = run_stderr(command, scratch, self.env) if status != 0 and shown else ""
                    self.judge(where, command, shown, example.varies, status, output, stderr)
                    continue
                if batch_sim not in (None, sim):
                    flush()
                batch_sim = sim
                batch.append((example, where, command, shown))
        flush()

    def run_batch(self, batch, sim, scratch, state):
        jobs = [{"command": command, "cwd": scratch, "shown": shown} for _, _, command, shown in batch]
        jobs_path, results_path = os.path.join(scratch, "jobs.json"), os.path.join(scratch, "results.json")
        json.dump(jobs, open(jobs_path, "w"))
        if os.path.exists(results_path):
            os.remove(results_path)
        sim_program = os.path.join(self.build, "sim/hidraw/tav-sim")
        done = subprocess.run([sim_program] + sim + ["--state-dir", state, "--", sys.executable,
                               os.path.abspath(__file__), "--child", jobs_path, results_path],
                              cwd=scratch, env=self.env, capture_output=True, text=True)
        try:
            results = json.load(open(results_path))
        except (OSError, ValueError):
            results = None
        if done.returncode != 0 or results is None:
            self.fail(batch[0][1] or batch[0][0].where, "tav-sim %s -- (the examples)" % " ".join(sim),
                      "the examples run", done.stdout + done.stderr, done.returncode)
            return
        for (example, where, command, shown), result in zip(batch, results):
            if where is None:      # a setup command: it must succeed, silently
                if result["status"] != 0:
                    self.fail(example.where, "setup: " + command, "exit status 0", result["output"],
                              result["status"])
                continue
            self.judge(where, command, shown, example.varies, result["status"], result["output"],
                       result.get("stderr", ""))

    def write_file(self, example, scratch):
        path = os.path.join(scratch, example.file)
        with open(path, "w") as f:
            f.write(c_program(example.source) if example.kind == "c" else example.source)
        if example.kind == "c" and example.file.endswith(".c"):
            program = path[:-2]
            done = subprocess.run(["cc", "-Wall", "-Werror", "-o", program, path,
                                   "-I" + os.path.join(self.source, "include"),
                                   "-L" + os.path.join(self.build, "src"), "-ltav",
                                   "-Wl,-rpath," + os.path.join(self.build, "src")],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                self.fail(example.where, "cc " + example.file, "a program", done.stdout + done.stderr,
                          done.returncode)

    def run_code(self, example, scratch, state):
        name = "example-%s" % re.sub(r"\W", "_", example.where)
        if example.kind == "c":
            path = os.path.join(scratch, name + ".c")
            with open(path, "w") as f:
                f.write(c_program(example.source))
            done = subprocess.run(["cc", "-Wall", "-Werror", "-o", path[:-2], path,
                                   "-I" + os.path.join(self.source, "include"),
                                   "-L" + os.path.join(self.build, "src"), "-ltav"],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                self.ran += 1
                self.fail(example.where, "cc (the C example)", "a program", done.stdout + done.stderr,
                          done.returncode)
                return
            command = "./" + name
        else:
            path = os.path.join(scratch, name + ".py")
            with open(path, "w") as f:
                f.write(python_program(example.source))
            command = shlex.quote(sys.executable) + " " + name + ".py"
        env = dict(self.env)
        env["TAV_LIBRARY"] = os.path.join(self.build, "src/libtav.so.1")
        env["PYTHONPATH"] = os.path.join(self.source, "python")
        sim = example.sim or DEFAULT_BOARDS
        time.sleep(PAUSE)
        status, output = run_one(" ".join(shlex.quote(w) for w in [os.path.join(
            self.build, "sim/hidraw/tav-sim")] + sim + ["--state-dir", state, "--"]) + " " + command,
            scratch, env)
        self.judge(example.where, "(the %s example)" % ("C" if example.kind == "c" else "Python"),
                   None, True, status, output, "")

    def report(self):
        for where, command, expected, actual, status in self.failures:
            print("FAIL %s\n  command:  %s\n  status:   %s\n  expected:\n%s\n  actual:\n%s" % (
                where, command, status, indent(expected), indent(actual)))
        for where, reason in self.skips:
            print("skipped %s: %s" % (where, reason))
        print("%d run, %d skipped, %d failed" % (self.ran, self.skipped, len(self.failures)))
        return 1 if self.failures else 0


# Names a Python fragment may use without defining them: what the text
# around it has made (a board, its port 0, a pin).
PYTHON_PRELUDE = {
    "tav": "import tav",
    "errno": "import errno",
    "logging": "import logging",
    "time": "import time",
    "pytest": "import pytest",
    "board": "board = tav.Board()",
    "bus": "bus = board.i2c[0]",
    "pin": 'pin = board.gpio["B"][3]',
}


def python_program(source):
    import ast
    try:
        tree = ast.parse(source)
    except SyntaxError:
        return source          # it fails as it is, and says where
    stored, loaded = set(), set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Name):
            (stored if isinstance(node.ctx, ast.Store) else loaded).add(node.id)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            stored.update((a.asname or a.name).split(".")[0] for a in node.names)
        elif isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stored.add(node.name)
    free = loaded - stored
    needed = set(free)
    if needed & {"bus", "pin"}:
        needed.add("board")
    if needed & {"board"}:
        needed.add("tav")
    head = [PYTHON_PRELUDE[name] for name in PYTHON_PRELUDE if name in needed]
    return "\n".join(head) + "\n" + source


def indent(text):
    return "\n".join("    | " + l for l in (text or "").rstrip("\n").split("\n"))


def main(argv):
    if argv[1:2] == ["--child"]:
        child(argv[2], argv[3])
        return 0
    source, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    files = argv[3:] or (["README.md"] + sorted(glob.glob(os.path.join(source, "docs/*.md"))) +
                         sorted(glob.glob(os.path.join(source, "docs/man/*.1"))) + ["--help"])
    runner = Runner(source, build, os.path.join(os.environ.get("TMPDIR", "/tmp"), "tav-docs"))
    for name in files:
        if name == "--help":
            runner.run_file("help", all_help_examples(build))
            continue
        path = name if os.path.isabs(name) else os.path.join(source, name)
        label = os.path.relpath(path, source)
        examples = man_examples(path, label) if path.endswith(".1") else markdown_examples(path, label)
        runner.run_file(label, examples)
    return runner.report()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
