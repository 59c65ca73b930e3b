#!/usr/bin/env bash
# The run's page as a real browser reads it: headless Chromium loads the page
# of a run of the suite against the scripted fake tool, three of whose runs
# print script, markup and broken bytes, and checks that
#   - the DOM has a row for each test the suite lists, the three failed ones first
#     and open, each with its failure text and position as the console gave
#     them;
#   - the page logs nothing to the console and makes no network request (the
#     same checks, run over a control page that does both, must see both);
#   - what the tool printed changes neither the DOM's structure nor the title:
#     the same run with harmless text in its place gives the same tree;
# and keeps a screenshot of the page for a person to look at, in the output
# folder (the build tree's tests/suite/html_page_browser_check/page.png).
#
# Usage: html_page_browser_check.sh NATIVE_ZORL_FAKE SUITE_RUN_TEST_CPP OUTPUT_DIR
# CHROMIUM names the browser; else `chromium` on PATH.
set -euo pipefail
suite=$1
well_behaved_source=$2
out=$3
browser=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$browser" ]; then
  echo "error: Chromium is missing: install Debian's chromium (scripts/ensure-packages does), or name it in CHROMIUM" >&2
  exit 1
fi
python=/usr/bin/python3  # Debian's own: the fake tool's homes hide a HOME-based one
rm -rf "$out"
mkdir -p "$out/tmp"

# What every test expects of the tool, as the suite's own tests keep it.
sed -n '/constexpr std::string_view well_behaved_tool = R"(/,/^)";/p' "$well_behaved_source" |
  sed '1s/.*R"(//; $d' >"$out/well-behaved"
[ -s "$out/well-behaved" ] || { echo "error: no well-behaved tool in $well_behaved_source" >&2; exit 1; }

# Three runs that fail their tests: in the first script with what could act or
# break a page, in the second with harmless text of its own.
cat >"$out/hostile" <<'EOF'
setup testid | exit 3 | stdout <script>document.title='owned'</script><img src=x onerror="document.title='owned'"></pre></details><b>]]>\x00\xFF\xFE\x1B[31m\x0D\xE2\x80\xAE!\n
deliver recvr senderid | exit 1 | stderr </pre></details></body><script>alert(1)</script><iframe src="http://127.0.0.1:9/"></iframe>\xC3\x28\n
list | stderr <img src="http://127.0.0.1:9/x.png" onerror=alert(1)><style>*{display:none}</style>\x7F\x01\n
EOF
cat >"$out/harmless" <<'EOF'
setup testid | exit 3 | stdout plain words\n
deliver recvr senderid | exit 1 | stderr more plain words\n
list | stderr the last plain words\n
EOF

run_suite() {  # name, the tool's script, the number of test threads
  cat "$out/$2" "$out/well-behaved" >"$out/$1.script"
  local status=0
  env -u NATIVE_ZORL_KEEP_HOMES -u TEST_THREADS FAKE_ZORL_SCRIPT="$out/$1.script" TMPDIR="$out/tmp" \
    NATIVE_ZORL_HTML_REPORT="$out/$1.html" "$suite" --test-threads "$3" </dev/null >"$out/$1.console" 2>&1 || status=$?
  if [ "$status" -ne 101 ]; then
    echo "error: the suite's run with the $2 tool ended with $status, not 101 (3 failed):" >&2
    cat "$out/$1.console" >&2
    exit 1
  fi
}
# One test at a time, so that the two pages' timelines have the same order;
# the screenshot shows the run with the default four threads.
run_suite hostile hostile 1
run_suite harmless harmless 1
run_suite threads hostile 4
"$suite" --list >"$out/list"

# One browser run: a fresh profile, the flags that keep Chromium's own
# connections off, --no-sandbox only where Chromium refuses to start without it.
chromium() {  # page, then what to do with it
  local page=$1 profile
  shift
  profile=$(mktemp -d "$out/profile.XXXXXX")
  local flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
               --disable-component-update --disable-sync "--user-data-dir=$profile")
  [ "$(id -u)" -eq 0 ] && flags+=(--no-sandbox)
  local status=0
  timeout 120 "$browser" "${flags[@]}" "$@" "file://$page" || status=$?
  rm -rf "$profile"
  return "$status"
}

# The page read with every console message and every network event logged.
read_page() {  # name
  chromium "$out/$1.html" --enable-logging=stderr --v=0 "--log-net-log=$out/$1.netlog.json" --dump-dom \
    >"$out/$1.dom.html" 2>"$out/$1.chromium.log"
}
cat >"$out/control.html" <<'EOF'
<!DOCTYPE html><html><head><meta charset="utf-8"><title>control</title></head>
<body><img src="http://127.0.0.1:9/control.png"><script>console.error("control")</script></body></html>
EOF
read_page control
read_page hostile
read_page harmless
read_page threads
chromium "$out/threads.html" --window-size=1280,2400 "--screenshot=$out/page.png" >/dev/null 2>&1
[ -s "$out/page.png" ] || { echo "error: Chromium wrote no screenshot" >&2; exit 1; }

"$python" - "$out" <<'EOF'
import html.parser, json, re, sys

out = sys.argv[1]
problems = []

def read(name):
    with open(f"{out}/{name}", encoding="utf-8", errors="replace") as file:
        return file.read()

# What a page logged to the console, and the requests it made: those of the
# page's own frame, whose isolation key is its file:// origin (Chromium's own
# connections carry none).
def console_messages(name):
    return [line for line in read(f"{name}.chromium.log").splitlines() if ":CONSOLE" in line]

def page_requests(name):
    log = json.loads(read(f"{name}.netlog.json"))
    start_job = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
    return [event["params"]["url"] for event in log["events"]
            if event.get("type") == start_job
            and event.get("params", {}).get("network_isolation_key", "").startswith("file://")]

if not console_messages("control") or not page_requests("control"):
    problems.append("the checks do not see the control page's console message and request: "
                    f"{console_messages('control')} {page_requests('control')}")
for name in ("hostile", "harmless", "threads"):
    for message in console_messages(name):
        problems.append(f"{name}: console: {message}")
    for url in page_requests(name):
        problems.append(f"{name}: request: {url}")

class Page(html.parser.HTMLParser):
    """The DOM as Chromium left it: its tree of tags and the texts wanted."""
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tree, self.title, self.tests = [], "", []
        self.open_tags, self.capture = [], None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        # A mark of a character that would not show is the page's way of
        # writing that character, not structure: the harmless text has none.
        if not (tag == "span" and attrs.get("class") == "c"):
            self.tree.append((tag, attrs.get("class"), attrs.get("id"), "open" in attrs))
        if tag in ("br", "meta", "img", "link", "input"):
            return
        self.open_tags.append(tag)
        classes = (attrs.get("class") or "").split()
        if tag == "details" and "test" in classes:
            self.tests.append({"classes": classes, "open": "open" in attrs, "name": "", "where": "",
                               "failure": None})
        if tag == "title":
            self.capture = ["title", len(self.open_tags)]
        elif self.tests and tag == "span" and "name" in classes:
            self.capture = ["name", len(self.open_tags)]
        elif self.tests and tag == "code" and self.open_tags[-2:-1] == ["p"]:
            self.capture = ["where", len(self.open_tags)]
        elif self.tests and tag == "pre" and "failure" in classes:
            self.tests[-1]["failure"] = ""
            self.capture = ["failure", len(self.open_tags)]
        elif self.capture and tag == "span" and "c" in classes:
            self.open_tags[-1] = "mark"

    def handle_endtag(self, tag):
        if self.capture and len(self.open_tags) == self.capture[1]:
            self.capture = None
        if self.open_tags:
            self.open_tags.pop()

    def handle_data(self, data):
        if not self.capture:
            return
        if self.open_tags[-1] == "mark":  # a mark stands for the character it names
            code = int(data[2:] if data.startswith("\\x") else data[3:-1], 16)
            data = chr(code)
        kind = self.capture[0]
        if kind == "title":
            self.title += data
        else:
            self.tests[-1][kind] += data

pages = {}
for name in ("hostile", "harmless"):
    page = Page()
    page.feed(read(f"{name}.dom.html"))
    pages[name] = page

hostile, harmless = pages["hostile"], pages["harmless"]
if hostile.tree != harmless.tree:
    first = next(i for i, (a, b) in enumerate(zip(hostile.tree + [None], harmless.tree + [None])) if a != b)
    problems.append(f"the tool's output changed the DOM's structure, from element {first}: "
                    f"{hostile.tree[first:first + 3]} against {harmless.tree[first:first + 3]}")
# The tests the suite lists, however many there are.
listed = [line.split(": ")[0] for line in read("list").splitlines() if line.endswith(": test")]
if hostile.title != f"native_zorl: 3 of {len(listed)} tests failed" or harmless.title != hostile.title:
    problems.append(f"titles: {hostile.title!r}, {harmless.title!r}")
for tag in ("script", "img", "iframe"):
    if any(element[0] == tag for element in hostile.tree):
        problems.append(f"a {tag} element in the DOM")
if [element[0] for element in hostile.tree].count("style") != 1:
    problems.append("a style element besides the page's own")

# A row for each test the suite lists, the failed ones first and open.
if not listed or sorted(test["name"] for test in hostile.tests) != sorted(listed):
    problems.append(f"rows {[test['name'] for test in hostile.tests]} against the listing {listed}")
console = read("hostile.console")
failed = re.search(r"\nfailures:\n((?:    .*\n)+)", console).group(1).split()
shown_failed = [test["name"] for test in hostile.tests if "failed" in test["classes"]]
if shown_failed != sorted(failed) or [test["name"] for test in hostile.tests[:3]] != shown_failed:
    problems.append(f"failed rows {shown_failed}, not first or not those of the console {failed}")
if not all(test["open"] == ("failed" in test["classes"]) for test in hostile.tests):
    problems.append("not exactly the failed tests open")

# Each failure as the console gave it: its position and its message.
for test in hostile.tests:
    if "failed" not in test["classes"]:
        continue
    found = re.search(r"thread '" + re.escape(test["name"]) + r"' \(\d+\) panicked at (.*?):\n(.*?)\n(?:\n|note: run with)",
                      console, re.S)
    where = "suite/" + found.group(1).replace("\\", "/")
    # The console ends the message with a line feed of its own.
    if test["where"] != where or test["failure"].rstrip("\n") != found.group(2):
        problems.append(f"{test['name']}: shows {test['where']!r} {test['failure']!r}, "
                        f"the console {where!r} {found.group(2)!r}")

# What the tool printed is there as text, where a person reads it.
dom = read("hostile.dom.html")
for text in ("&lt;script&gt;document.title='owned'&lt;/script&gt;", "&lt;/pre&gt;&lt;/details&gt;&lt;/body&gt;",
             "&lt;style&gt;*{display:none}&lt;/style&gt;"):
    if text not in dom:
        problems.append(f"the tool's text {text} is not shown")

for problem in problems:
    print("html page check: " + problem, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
rm -rf "$out/tmp"
echo "the run's page reads as it should in $("$browser" --version 2>/dev/null | head -n 1); screenshot: $out/page.png"
