#!/usr/bin/env bash
# The route figures of the built program, from the project alone: makes the fixtures (once,
# into bench/fixtures/, git-ignored), then runs route_table against the program.
#   bash bench/route_table.sh [BUILD_DIR=build-bench] [requests=20] [big_requests=10] [clients=64]
# Needs ImageMagick and Debian's chromium (both installed by scripts/install-deps.sh --bench)
# (for the text PDF: printed from a page, with its fonts embedded as real PDFs have them).
# Uses the fixed port 5000: run it alone.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build-bench}" && pwd)"
out="$here/fixtures"
mkdir -p "$out"

need() { [[ ! -s "$out/$1" ]]; }  # true when the fixture is still to be made
command -v convert >/dev/null || bash "$here/../scripts/install-deps.sh" --bench

if need jpeg_20m.jpg; then  # a 12-megapixel photo of noise: about 20 MB at quality 90
  convert -seed 7 -size 4032x3024 xc:gray50 -type TrueColor +noise Random -quality 90 \
    "$out/jpeg_20m.jpg"
fi
if need png_100k.png; then
  convert -seed 7 -size 300x180 plasma:fractal -depth 8 "$out/png_100k.png"
fi
card='ОБЩЕСТВО С ОГРАНИЧЕННОЙ ОТВЕТСТВЕННОСТЬЮ «РОМАШКА»
ИНН 7701234567, КПП 770101001, ОГРН 1027700132195
Адрес: 117997, г. Москва, ул. Вавилова, д. 19
Банк: ПАО Сбербанк, БИК 044525225
Корреспондентский счёт 30101810400000000225
Расчётный счёт 40702810938000000001
Генеральный директор Иванов Иван Иванович
Главный бухгалтер Петрова Мария Сергеевна'
if need text.txt; then
  printf '%s\n' "$card" "$card" | head -c 1024 >"$out/text.txt"
fi
browser=$(command -v chromium || command -v chromium-browser || true)
page=$(mktemp -d)
trap 'rm -rf "$page"' EXIT
print_pdf() {  # print_pdf <page.html> <out.pdf>: the page printed by the browser, fonts embedded
  [[ -n "$browser" ]] || { echo "route_table.sh: chromium is missing" >&2; exit 2; }
  "$browser" --headless --no-sandbox --disable-gpu --user-data-dir="$page/profile" \
    --no-pdf-header-footer --print-to-pdf="$2" "file://$1" >/dev/null 2>&1
}
if need pdf_scan_1p.pdf; then  # an A4 page scanned at 150 dpi: one JPEG, no text
  convert -size 1240x1754 xc:white -font DejaVu-Sans -pointsize 26 -fill black \
    -annotate +90+160 "$card" -colorspace Gray -quality 85 "$page/scan.jpg"
  echo '<!doctype html><style>@page{size:A4;margin:0}body{margin:0}</style>' \
    '<img src="scan.jpg" style="width:210mm;height:296mm;display:block">' >"$page/scan.html"
  print_pdf "$page/scan.html" "$out/pdf_scan_1p.pdf"
fi
if need pdf_text_3p.pdf; then  # three pages of text
  {
    echo '<!doctype html><meta charset="utf-8"><style>body{font:14pt "DejaVu Sans"}'
    echo 'section{page-break-after:always}</style>'
    for n in 1 2 3; do
      echo "<section><h1>Карточка предприятия, лист $n</h1>"
      for _ in 1 2 3 4; do echo "<p>${card//$'\n'/<br>}</p>"; done
      echo '</section>'
    done
  } >"$page/card.html"
  print_pdf "$page/card.html" "$out/pdf_text_3p.pdf"
fi

exec "$build/bench/route_table" "$build/docextract" "$out" "${2:-20}" "${3:-10}" "${4:-64}"
