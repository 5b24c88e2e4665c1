#!/usr/bin/env bash
# Set-up of pdf_report_bench: python3-reportlab, the reference the report is
# timed against. Only the benchmark uses it, so it is not in
# tools/packages.txt. Idempotent.
set -euo pipefail
if /usr/bin/python3 -c 'import reportlab' 2>/dev/null; then exit 0; fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends python3-reportlab
