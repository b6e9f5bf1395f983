#!/usr/bin/env python3
"""Holds docs/porting-macos.md to the platform interface's headers.

Every function and event a backend implements or relies on has one row in the document's
interface section, and every row there names something the headers still declare, with no
empty cell. Fails naming each missing row, stale row and empty cell.

What counts as a name, per header:
- a public member function of a class or struct (`Window::setFrame`), free functions at
  namespace scope (`homeDirectory`); constructors, destructors and operators are left out;
- a public data member that is a callback: a std::function or a function pointer
  (`ChildCallbacks::output`, `SpawnSpec::childSetup`);
- in menu.h, each enumerator of its enums: the standard actions a backend carries out
  (`StandardAction::Copy`) and the ways it takes a shortcut (`ShortcutTiming::BeforePage`).
Members are named by their innermost class; overloads share one row.

Usage: porting_doc.py SOURCE_DIR
"""

import os
import re
import sys

DOCUMENT = os.path.join("docs", "porting-macos.md")
HEADERS = [
    "platform/platform.h",
    "platform/system.h",
    "platform/menu.h",
    "platform/server_guard.h",
    "platform/terminate_request.h",
]
# Headers whose enumerators are names too (the menu bar's actions and shortcuts).
ENUM_HEADERS = {"platform/menu.h"}
# The document's section that holds the rows, up to the next heading of the same level.
SECTION = "## The interface, call by call"
# Cells that say nothing.
EMPTY_CELLS = {"", "-", "—", "–", "?", "tbd", "todo", "..."}

TOKEN = re.compile(r"[A-Za-z_]\w*|::|\[\[|\]\]|\S")


def strip_source(text):
    """C++ text without comments, string and character literals, or preprocessor lines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i < 0 else i
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            out.append(" ")
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    lines = [line for line in "".join(out).split("\n") if not line.lstrip().startswith("#")]
    return "\n".join(lines)


def _declared_name(tokens, scope_name):
    """The function or callback a statement declares, or None.

    `tokens` is one statement at namespace or class scope, up to (not including) its `;` or
    the `{` of a body."""
    if tokens and tokens[0] == "template":
        # The declaration after its template parameters.
        depth = 0
        for k, tok in enumerate(tokens):
            depth += {"<": 1, ">": -1}.get(tok, 0)
            if tok == ">" and depth == 0:
                tokens = tokens[k + 1:]
                break
    if not tokens or tokens[0] in ("using", "friend", "typedef", "static_assert"):
        return None
    # A callback member: std::function<...> name [= ...]
    for k, tok in enumerate(tokens):
        if tok == "function" and k >= 2 and tokens[k - 1] == "::" and tokens[k - 2] == "std":
            depth, j = 0, k + 1
            while j < len(tokens):
                if tokens[j] == "<":
                    depth += 1
                elif tokens[j] == ">":
                    depth -= 1
                    if depth == 0:
                        break
                j += 1
            rest = tokens[j + 1:]
            if k == 2 and rest and re.match(r"[A-Za-z_]\w*$", rest[0]) and (
                len(rest) == 1 or rest[1] in ("=", "{")
            ):
                return rest[0]
            break
    # The first parenthesis outside template brackets.
    angle = 0
    for k, tok in enumerate(tokens):
        if tok == "<":
            angle += 1
        elif tok == ">":
            angle -= 1
        elif tok == "=" and angle == 0:
            return None  # a variable with an initialiser
        elif tok == "(" and angle == 0:
            after = tokens[k + 1:k + 3]
            if len(after) == 2 and after[0] == "*" and re.match(r"[A-Za-z_]\w*$", after[1]):
                return after[1]  # a function pointer member
            if k == 0:
                return None
            name = tokens[k - 1]
            if not re.match(r"[A-Za-z_]\w*$", name) or name in ("operator", "decltype", "alignas"):
                return None
            if "operator" in tokens[:k]:
                return None
            if k >= 2 and tokens[k - 2] == "~":
                return None  # a destructor
            if name == scope_name:
                return None  # a constructor
            return name
    return None


def extract_names(text, enums=False):
    """The names a header declares, in order, each qualified by its class."""
    tokens = TOKEN.findall(strip_source(text))
    names = []
    # Each scope: (kind, name, public); kind is namespace, class, enum or block.
    scopes = [("namespace", "", True)]
    statement = []
    i = 0
    while i < len(tokens):
        tok = tokens[i]
        kind, scope_name, public = scopes[-1]
        if kind == "block":
            if tok == "{":
                scopes.append(("block", "", False))
            elif tok == "}":
                scopes.pop()
            i += 1
            continue
        if kind == "enum":
            if tok == "}":
                scopes.pop()
                statement = []
            elif enums and re.match(r"[A-Za-z_]\w*$", tok) and (not statement):
                names.append(f"{scope_name}::{tok}")
                statement = [tok]
            elif tok == ",":
                statement = []
            i += 1
            continue
        access = tok in ("public", "private", "protected")
        if kind == "class" and access and i + 1 < len(tokens) and tokens[i + 1] == ":":
            scopes[-1] = (kind, scope_name, tok == "public")
            statement = []
            i += 2
            continue
        if tok == ";":
            if public:
                name = _declared_name(statement, scope_name)
                if name:
                    names.append(f"{scope_name}::{name}" if kind == "class" else name)
            statement = []
        elif tok == "{":
            head = statement
            if head and head[0] == "namespace":
                scopes.append(("namespace", "", True))
            elif head and head[0] == "enum":
                named = [t for t in head[1:] if t not in ("class", "struct")]
                scopes.append(("enum", named[0] if named and named[0] != ":" else "", False))
            elif head and head[0] in ("class", "struct") and "(" not in head:
                # Members are named by their innermost class.
                named = [t for t in head[1:] if re.match(r"[A-Za-z_]\w*$", t) and t != "final"]
                scopes.append(("class", named[0] if named else "", head[0] == "struct"))
            else:
                # A function body or a brace initialiser: the statement's name counts once.
                if public and "(" in head:
                    name = _declared_name(head, scope_name)
                    if name:
                        names.append(f"{scope_name}::{name}" if kind == "class" else name)
                scopes.append(("block", "", False))
            statement = []
        elif tok == "}":
            scopes.pop()
            statement = []
        else:
            statement.append(tok)
        i += 1
    # A name may come twice (overloads): one row covers both.
    seen, unique = set(), []
    for name in names:
        if name not in seen:
            seen.add(name)
            unique.append(name)
    return unique


def header_names(root):
    """{name: header} for every header of the interface."""
    found = {}
    for header in HEADERS:
        with open(os.path.join(root, header), encoding="utf-8") as f:
            text = f.read()
        for name in extract_names(text, enums=header in ENUM_HEADERS):
            found.setdefault(name, header)
    return found


def split_row(line):
    cells = line.strip()
    if cells.startswith("|"):
        cells = cells[1:]
    if cells.endswith("|"):
        cells = cells[:-1]
    # A "|" inside backticks is text, not a separator.
    parts, current, quoted = [], "", False
    for c in cells:
        if c == "`":
            quoted = not quoted
        if c == "|" and not quoted:
            parts.append(current.strip())
            current = ""
        else:
            current += c
    parts.append(current.strip())
    return parts


def document_rows(text):
    """[(line number, [cells])] of the table rows in the interface section (header rows and
    separator rows left out)."""
    rows = []
    inside = False
    level = SECTION.split(" ")[0]
    previous_was_table = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.startswith("#"):
            marks = line.split(" ")[0]
            if line.strip() == SECTION:
                inside = True
            elif inside and len(marks) <= len(level):
                inside = False
            previous_was_table = False
            continue
        if not inside or not line.lstrip().startswith("|"):
            previous_was_table = False
            continue
        cells = split_row(line)
        if all(re.fullmatch(r":?-{3,}:?", c) for c in cells):
            previous_was_table = True
            continue
        if not previous_was_table:
            previous_was_table = True  # the table's header row
            continue
        rows.append((number, cells))
    return rows


def check(root, document=None):
    """The problems found, as lines of text; none when the document matches the headers."""
    names = header_names(root)
    path = document or os.path.join(root, DOCUMENT)
    if not os.path.exists(path):
        return [f"{DOCUMENT} is missing"]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    problems = []
    covered = set()
    for number, cells in document_rows(text):
        named = re.findall(r"`([^`]+)`", cells[0])
        if not named:
            problems.append(f"line {number}: the row names no function in its first cell")
            continue
        for name in named:
            if name not in names:
                problems.append(f"line {number}: `{name}` is declared by none of the headers")
            covered.add(name)
        for column, cell in enumerate(cells[1:], 2):
            if cell.strip().lower() in EMPTY_CELLS:
                problems.append(f"line {number}: `{named[0]}` has an empty cell (column {column})")
    for name, header in names.items():
        if name not in covered:
            problems.append(f"no row for `{name}` ({header})")
    return problems


def report(argv, usage, check_tree, fault, passed):
    """Runs a check of the source tree named on the command line: prints each problem and then
    `fault` (with the count), or `passed`; the exit status 1 on a problem, 2 on a bad command."""
    if len(argv) != 2:
        print(usage, file=sys.stderr)
        return 2
    problems = check_tree(argv[1])
    for problem in problems:
        print(problem)
    if problems:
        print(fault.format(count=len(problems)))
        return 1
    print(passed)
    return 0


def main(argv):
    return report(argv, __doc__, check,
                  "porting document: {count} fault(s); a function or event of the interface "
                  f"comes with its row in {DOCUMENT}",
                  "porting document: every name of the headers has its row")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
