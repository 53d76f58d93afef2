#!/usr/bin/env python3
"""Generates the command tables from commands.tsv, the one list of commands.

  gen_commands.py cpp OUT.h      C++ rows for the router, the manifest and the access table
  gen_commands.py ts OUT.ts      the front end's list
  gen_commands.py check-ts FILE  fails when FILE is not what `ts` would write
"""
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent


def rows():
    out = []
    for line in (HERE / "commands.tsv").read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        name, run, window, owner = line.split("\t")
        assert run in ("sync", "async"), line
        assert window in ("main", "settings", "reader", "any"), line
        out.append((name, run, window, int(owner)))
    names = [r[0] for r in out]
    assert len(names) == len(set(names)), "duplicate command"
    return sorted(out, key=lambda r: r[0].encode())


def cpp(path):
    rs = rows()
    win = {"main": "Main", "settings": "Settings", "reader": "Reader", "any": "Any"}
    lines = ["// Generated from app/ipc/commands.tsv by gen_commands.py; do not edit.", "#pragma once", "",
             "namespace app::ipc::generated {", "",
             "inline constexpr CommandRow kCommands[] = {"]
    for name, run, window, owner in rs:
        lines.append(f'    {{ "{name}", {len(name)}, Run::{"Sync" if run == "sync" else "Async"}, '
                     f'WindowKind::{win[window]}, {owner} }},')
    lines.append("};")
    # Indices of the rows grouped by name length, for matching without hashing.
    by_len = sorted(range(len(rs)), key=lambda i: (len(rs[i][0]), rs[i][0].encode()))
    lines.append("inline constexpr unsigned short kByLength[] = {")
    lines.append("    " + ", ".join(str(i) for i in by_len) + ",")
    lines.append("};")
    starts = []
    pos = 0
    for length in range(0, 35):
        count = sum(1 for r in rs if len(r[0]) == length)
        starts.append((pos, count))
        pos += count
    lines.append("// (first index into kByLength, count) for each name length 0..34")
    lines.append("inline constexpr unsigned short kLengthSpans[][2] = {")
    lines.append("    " + ", ".join(f"{{ {s}, {c} }}" for s, c in starts) + ",")
    lines.append("};")
    lines += ["", "} // namespace app::ipc::generated", ""]
    pathlib.Path(path).write_text("\n".join(lines))


def ts_text():
    rs = rows()
    lines = ["// Generated from app/ipc/commands.tsv by app/ipc/gen_commands.py; do not edit.", "",
             'export type CommandWindow = "main" | "settings" | "reader" | "any";',
             'export type CommandRun = "sync" | "async";', "",
             "export const COMMANDS: readonly { name: string; window: CommandWindow; run: CommandRun }[] = ["]
    for name, run, window, _ in rs:
        lines.append(f'  {{ name: "{name}", window: "{window}", run: "{run}" }},')
    lines += ["];", "", "export type CommandName = (typeof COMMANDS)[number][\"name\"];", ""]
    return "\n".join(lines)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "cpp":
        cpp(path)
    elif mode == "ts":
        pathlib.Path(path).parent.mkdir(parents=True, exist_ok=True)
        pathlib.Path(path).write_text(ts_text())
    elif mode == "check-ts":
        p = pathlib.Path(path)
        if not p.exists() or p.read_text() != ts_text():
            sys.exit(f"{path} is out of date: run app/ipc/gen_commands.py ts {path}")
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
