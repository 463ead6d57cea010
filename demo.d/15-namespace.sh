#!/usr/bin/env bash
# The namespace of the stand-in cell: a generated namespace loaded with dcecell, a soft
# link with its times, a directory agent of the cell, and the 10,000-entry cell that the
# benchmark enumerates, generated the same way.
set -euo pipefail
tower=050013000d1c6b1c1f6a1dd0119b3d0800092ff5a501000200000013000d045d888aeb1cc9119fe808002b10486002000200000001000a02000000010008020007d001000904007f000001
echo "\$ dcecell nsgenerate 2 3"
dcecell nsgenerate 2 3 | tee "$DCELOCAL/tmp/ns.fixture"
dcecell load "$DCELOCAL/tmp/ns.fixture"
dcecell add nslink /.:/first /.:/d0
dcecell add nstime /.:/first 2026-01-02-03:04:05.000 2026-01-02-03:04:05.000
dcecell add nsgda 1b2c3d4e-5f60-4718-8293-a4b5c6d7e8f9 "$tower"
echo "--- the namespace records of the dump (attribute values in hex, cut at 60 columns)"
dcecell dump | grep -E '^(nsdir|nsobject|nslink|nsgda|nsattr /.:/d0/e0 CDS_Class|nstime /.:/first)' | cut -c1-60

big=$(mktemp -d)
trap 'rm -rf "$big"' EXIT
dcecell nsgenerate 100 99 | DCELOCAL=$big dcecell create -
echo "--- the benchmark's cell: $(DCELOCAL=$big dcecell dump | grep -cE '^ns(dir|object) ') entries"
