# SPDX-License-Identifier: MIT
"""The corpus index (with how peer readers did) and the tables printed after
a run."""
import os
import re

from .driver import CONFORMANCE, FAIL, NA, OFF, PASS, PERSON, SCRIPTS_OFF

REQUIREMENTS = os.path.join(CONFORMANCE, "REQUIREMENTS.md")


def load_index(corpus):
    rows = []
    with open(os.path.join(corpus, "INDEX.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            if not line.strip():
                continue
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            row["key"] = row["file"][:-len(".epub")]
            m = re.match(r"(\d+)/(\d+) pass \(fail (\d+), n/a (\d+), untested (\d+)\)", row.get("peers_epub33_consolidated", ""))
            row["peers"] = {"pass": int(m.group(1)), "of": int(m.group(2)), "fail": int(m.group(3))} if m else None
            rows.append(row)
    return rows


def print_table(results):
    sections = []
    for res in results:
        if res["section"] not in sections:
            sections.append(res["section"])
    head = f"{'section':<24} {'passed':>6} {'judged':>6} {'person':>6} {'n/a':>4} | {'ours':>5} | {'peers avg':>9}"
    print(head)
    print("-" * len(head))

    def line(label, rows):
        judged = [r for r in rows if r["result"] in (PASS, FAIL)]
        passed = sum(r["result"] == PASS for r in judged)
        person = sum(r["result"] == PERSON for r in rows)
        na = sum(r["result"] == NA for r in rows)
        peered = [r for r in judged if r["peers"]]
        # Average per peer reader on the same judged tests (9 readers published).
        avg = sum(r["peers"]["pass"] for r in peered) / 9 if peered else 0
        rate = f"{passed / len(judged):.0%}" if judged else "-"
        prate = f"{avg:.1f}/{len(peered)}" if peered else "-"
        print(f"{label:<24} {passed:>6} {len(judged):>6} {person:>6} {na:>4} | {rate:>5} | {prate:>9}")
        return passed, len(judged)

    for sec in sections:
        line(sec, [r for r in results if r["section"] == sec])
    print("-" * len(head))
    pm, jm = line("total 'must'", [r for r in results if r["level"] == "must"])
    pa, ja = line("total all", results)
    off = [r for r in results if r["result"] == OFF]
    if off:
        print(f"{SCRIPTS_OFF}: {len(off)} ({sum(r['level'] == 'must' for r in off)} 'must'),"
              " outside the counts above")
    return pm, jm, pa, ja


def requirement_counts(path=REQUIREMENTS):
    """Rows of the requirements table by status: met, not met, n/a."""
    counts = {}
    if not os.path.exists(path):
        return counts
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) >= 6 and cells[0].startswith("`"):
                status = cells[3].strip("* ").split()[0].lower() if cells[3].strip("* ") else "?"
                counts[status] = counts.get(status, 0) + 1
    return counts
