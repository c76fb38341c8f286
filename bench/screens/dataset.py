#!/usr/bin/env python3
"""Fills a development-service database (schema and demonstration users already
created by the service) with a large plant, for bench/screens:

  - one plant of 20 lines x 10 cells x 10 machines = 2,000 machines, each with a
    controller and one component; every 20th machine has unacknowledged drift;
  - the first machine's component holds 5,000 commits;
  - its last two commits differ in 2,003 files (1,000 modified, 502 added, 501 removed).

Prints the ids the bench needs as JSON: the machine with the long history, its
component (which the bench checks out and gives a working directory) and the
two commits to compare.

  dataset.py <database file>
"""
import json
import random
import sqlite3
import sys
import time
import uuid

LINES, CELLS, PER_CELL = 20, 10, 10
COMMITS = 5000
KEPT, MODIFIED, ADDED, REMOVED = 1000, 1000, 502, 501
STATUSES = ["production", "online", "offline", "maintenance", "commissioning"]
KINDS = ["manual", "auto_backup", "baseline", "restore", "migration", "auto_backup_drift"]


def new_id():
    return str(uuid.uuid4())


def sha():
    return "%064x" % random.getrandbits(256)


def main(path):
    random.seed(15)
    db = sqlite3.connect(path)
    author = db.execute("SELECT id FROM users ORDER BY rowid LIMIT 1").fetchone()[0]

    def tree(files):
        tree_sha = sha()
        db.execute("INSERT INTO trees (sha) VALUES (?)", (tree_sha,))
        db.executemany("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)",
                       [(tree_sha, p, b) for p, b in files.items()])
        return tree_sha

    def blob(text):
        blob_sha = sha()
        db.execute("INSERT INTO blobs (sha, content) VALUES (?, ?)", (blob_sha, text.encode()))
        return blob_sha

    def program(name, variant):
        return "".join(f"PROGRAM {name}\n  step_{i} := {variant * i};\nEND_PROGRAM\n" for i in range(20))

    # Two trees that differ in 2,003 files.
    old = {}
    for i in range(KEPT + MODIFIED + REMOVED):
        old[f"src/unit_{i:04}.st"] = blob(program(f"Unit{i}", 1))
    new = dict(list(old.items())[:KEPT])
    for i in range(KEPT, KEPT + MODIFIED):
        new[f"src/unit_{i:04}.st"] = blob(program(f"Unit{i}", 2))
    for i in range(ADDED):
        new[f"src/added_{i:04}.st"] = blob(program(f"Added{i}", 3))
    old_tree, new_tree = tree(old), tree(new)
    small_tree = tree({"main.st": blob(program("Main", 1))})

    plant = new_id()
    db.execute("INSERT INTO plants (id, code, name, country) VALUES (?, 'BNC', 'Bench Works', 'DE')", (plant,))
    now = int(time.time() * 1000)
    components = []
    n = 0
    for li in range(LINES):
        line = new_id()
        db.execute("INSERT INTO lines (id, plant_id, code, name) VALUES (?, ?, ?, ?)",
                   (line, plant, f"L{li + 1:02}", f"Line {li + 1}"))
        for ci in range(CELLS):
            cell = new_id()
            db.execute("INSERT INTO cells (id, line_id, name) VALUES (?, ?, ?)", (cell, line, f"Cell {ci + 1}"))
            for _ in range(PER_CELL):
                machine, device, component = new_id(), new_id(), new_id()
                db.execute("INSERT INTO machines (id, cell_id, code, name, status) VALUES (?, ?, ?, ?, ?)",
                           (machine, cell, f"BM-{n:04}", f"Bench Machine {n:04}", STATUSES[n % len(STATUSES)]))
                db.execute("INSERT INTO devices (id, machine_id, kind, vendor, model, ip_address) "
                           "VALUES (?, ?, 'plc', 'Vendor', 'Model 1', '10.0.0.1')", (device, machine))
                db.execute("INSERT INTO components (id, device_id, name, kind) VALUES (?, ?, 'Main', 'plc_program')",
                           (component, device))
                components.append((machine, component))
                n += 1

    def commits(component, count, kind_of, tree_of):
        parent = None
        rows = []
        for v in range(1, count + 1):
            cid = new_id()
            rows.append((cid, component, v, parent, kind_of(v), author, f"Change {v}", tree_of(v), now - (count - v) * 60000))
            parent = cid
        db.executemany("INSERT INTO commits (id, component_id, version_no, parent_id, kind, author_id, message, "
                       "tree_sha, committed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
        db.execute("UPDATE components SET head_commit_id = ? WHERE id = ?", (parent, component))
        return rows

    history_machine, history_component = components[0]
    rows = commits(history_component, COMMITS, lambda v: KINDS[v % len(KINDS)] if v < COMMITS else "manual",
                   lambda v: new_tree if v == COMMITS else old_tree)
    for i, (machine, component) in enumerate(components[1:], start=1):
        commits(component, 2, lambda v: "auto_backup_drift" if v == 2 and i % 20 == 0 else "baseline",
                lambda v: small_tree)
    db.commit()
    print(json.dumps({"machine": history_machine, "component": history_component, "from": rows[-2][0], "to": rows[-1][0], "machines": n}))


if __name__ == "__main__":
    main(sys.argv[1])
