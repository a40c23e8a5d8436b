#!/usr/bin/env python3
"""Validates records against the shipped JSON Schemas: validate_records.py SCHEMA_DIR KIND FILE...
KIND is events (JSON Lines), listing, summary or station (one document each). Exit 77 when the
jsonschema module is missing, 1 with each record that does not match."""
import json
import sys

try:
    import jsonschema
except ImportError:
    print("SKIP: python3-jsonschema is missing")
    sys.exit(77)

schema_dir, kind, files = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(f"{schema_dir}/{kind}.schema.json") as f:
    schema = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
bad = 0
count = 0
for name in files:
    with open(name) as f:
        docs = [json.loads(l) for l in f if l.strip()] if kind == "events" else [json.load(f)]
    for n, doc in enumerate(docs, 1):
        count += 1
        for e in validator.iter_errors(doc):
            bad += 1
            print(f"{name}:{n}: {e.json_path}: {e.message}")
print(f"{count} records, {bad} errors")
sys.exit(1 if bad or not count else 0)
