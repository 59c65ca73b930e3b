#!/usr/bin/env bash
# Checks the docs against the sources they describe:
# - every environment variable the suite's sources name, every cache option of
#   the build and every variable our scripts read has a row in the tables of
#   docs/settings.md;
# - README.md stays within 250 lines;
# - every relative link of README.md and docs/*.md leads to a file that
#   exists, and a link to a heading to a heading that exists.
#
#   tests/docs/settings_table_check.sh [SOURCE_ROOT]
#
# The variables are found the way the code names them: a setting is read by
# its name, written as a string literal, so every upper-case literal of
# runner/, suite/ and platform/ counts as one unless listed below as what it is
# instead. The stand-in's own variables (zorl/) are its README's.
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
settings=$root/docs/settings.md
readme=$root/README.md
readme_limit=250
problems=()

# Upper-case literals that are not variables, with what they are.
not_variables=(
  FAILED  # a word of the console's report and the job summary
  ZORL    # a key of the settings.json a test home holds
  LIVE    # another key of it
)
# runner/settings/option_table.hpp names the values of options in the help (PATH,
# FILTER, SEED): no variable is read there.
skipped_files=("$root/runner/settings/option_table.hpp")

[[ -f $settings ]] || { echo "no $settings" >&2; exit 1; }

# Every name the code reads, one "NAME WHERE" a line.
read_names() {
  # Environment variables of the suite's sources (the tests' bodies only name
  # what they take away from the tool's environment).
  find "$root/runner" "$root/suite" "$root/platform" -path "$root/suite/tests" -prune -o \
    -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sort |
    grep -vxF -f <(printf '%s\n' "${skipped_files[@]}") |
    xargs -d '\n' grep -oHE '"[A-Z][A-Z0-9_]+"' | sed -E 's/^(.*):"(.*)"$/\2 \1/' |
    grep -vE "^($(IFS='|'; echo "${not_variables[*]}")) "
  # Cache options of the build: option(NAME ...) and set(NAME ... CACHE ...),
  # but for the ones forced on a project we build (GoogleTest).
  find "$root" \( -name '.git' -o -name 'build*' -o -name '_deps' \) -prune -o \
    -type f \( -name 'CMakeLists.txt' -o -name '*.cmake' \) -print | sort |
    xargs -d '\n' grep -HE '^[[:space:]]*(option\(|set\(.*CACHE)' | grep -v 'FORCE' |
    sed -nE 's/^([^:]*):[[:space:]]*(option|set)\([[:space:]]*([A-Za-z_][A-Za-z0-9_]*).*/\3 \1/p'
  # Variables our scripts read with a default, ${NAME:-...} or ${NAME-...},
  # in upper case (lower case is a script's own).
  find "$root/scripts" "$root/.ci" -type f 2>/dev/null | sort |
    xargs -d '\n' grep -oHE '\$\{[A-Z_][A-Z0-9_]*:?-' | sed -E 's/^(.*):\$\{(.*[^:-]):?-$/\2 \1/'
}

names=$(read_names | sort -u)
# A check that finds nothing checks nothing.
[[ -n $names ]] || problems+=("found no setting in the sources under $root")

# The names in a row of one of the tables: `NAME` in a line that starts with |.
while IFS= read -r missing; do
  problems+=("$missing")
done < <(awk -v root="$root/" '
  NR == FNR { documented[$0] = 1; next }
  !($1 in documented) {
    where = index($2, root) == 1 ? substr($2, length(root) + 1) : $2
    print "docs/settings.md has no row for " $1 " (named in " where ")"
  }
' <(grep '^|' "$settings" | grep -oE '`[A-Za-z_][A-Za-z0-9_]*`' | tr -d '`') <([[ -z $names ]] || printf '%s\n' "$names"))

lines=$(wc -l <"$readme")
((lines <= readme_limit)) || problems+=("README.md has $lines lines, more than $readme_limit")

# The headings of a Markdown file as GitHub makes their anchors: lower case,
# punctuation gone, spaces as hyphens.
anchors() {
  awk '/^```/ { fenced = !fenced; next }
       !fenced && /^#+ / {
         sub(/^#+ +/, ""); $0 = tolower($0)
         gsub(/[^a-z0-9 _-]/, ""); gsub(/ /, "-"); print
       }' "$1"
}

# The links of a Markdown file, outside code: the target of each ](target).
links() {
  awk '/^```/ { fenced = !fenced; next }
       !fenced {
         gsub(/`[^`]*`/, "")
         while (match($0, /\]\([^)]*\)/)) {
           print substr($0, RSTART + 2, RLENGTH - 3)
           $0 = substr($0, RSTART + RLENGTH)
         }
       }' "$1"
}

for page in "$readme" "$root"/docs/*.md; do
  [[ -f $page ]] || continue
  while IFS= read -r link; do
    [[ -z $link || $link =~ ^[a-z]+: ]] && continue
    path=${link%%#*}
    anchor=
    [[ $link == *'#'* ]] && anchor=${link#*#}
    target=$page
    if [[ -n $path ]]; then
      target=$(dirname "$page")/$path
      if [[ ! -e $target ]]; then
        problems+=("${page#"$root"/} links $link: no such file")
        continue
      fi
    fi
    if [[ -n $anchor ]] && ! anchors "$target" | grep -qxF "$anchor"; then
      problems+=("${page#"$root"/} links $link: no such heading")
    fi
  done < <(links "$page")
done

if ((${#problems[@]} > 0)); then
  printf '%s\n' "${problems[@]}" >&2
  exit 1
fi
echo "docs: every setting has its row, README.md has $lines lines, every link leads somewhere"
