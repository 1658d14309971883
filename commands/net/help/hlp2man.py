"""Makes the manual pages of net from its help file: net.1 from the introduction entry and one
net-<word>.1 page for each subcommand entry (level 2).

    hlp2man.py <net.hlp> <output directory>
"""
import os
import sys


def parse(path):
    """The entries as a tree: (name, level, syntax lines, help lines, option lines, children)."""
    with open(path, encoding="latin-1") as f:
        lines = [l.rstrip("\r\n")[:82] for l in f]
    root = {"name": "", "level": 0, "syntax": [], "help": [], "options": [], "kids": []}
    stack = [root]
    part = None
    for l in lines:
        kind = l[:1]
        level = int(l[1]) if len(l) > 1 and l[1].isdigit() and l[1] != "0" else 0
        if kind == "." and level:
            while stack[-1]["level"] >= level:
                stack.pop()
            e = {"name": l[2:].strip(), "level": level, "syntax": [], "help": [],
                 "options": [], "kids": []}
            stack[-1]["kids"].append(e)
            stack.append(e)
            part = "syntax"
        elif kind == ":" and level:
            while len(stack) > 1 and stack[-1]["level"] >= level:
                stack.pop()
            part = None
        elif kind in "#$" and level:
            part = "help" if kind == "#" else "options"
            stack[-1][part].append(l[3:])
        elif part and len(stack) > 1:
            stack[-1][part].append(l[3:])
    return root


def esc(text):
    return text.replace("\\", "\\e").replace("-", "\\-")


def page(name, title, entry, prefix):
    out = ['.TH %s 1 "" "" "net command"' % name.upper(), ".SH NAME",
           "%s \\- %s" % (esc(name), esc(" ".join(entry["help"][:1]) or title))]
    out.append(".SH SYNOPSIS")
    for s in entry["syntax"] or [""]:
        out += [".nf", esc(("%s %s" % (prefix, s.strip())).strip()), ".fi"]
    if entry["help"]:
        out += [".SH DESCRIPTION"] + [esc(h.strip()) for h in entry["help"]]
    if entry["options"]:
        out += [".SH OPTIONS", ".nf"] + [esc(o.strip()) for o in entry["options"]] + [".fi"]
    for k in entry["kids"]:
        out += [".SS %s" % esc(k["name"])] + [esc(h.strip()) for h in k["help"]]
    return "\n".join(out) + "\n"


def main():
    src, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    root = parse(src)
    top = {e["name"].upper(): e for e in root["kids"]}
    net = top.get("NET")
    intro = top.get("HELP") or net
    with open(os.path.join(outdir, "net.1"), "w") as f:
        f.write(page("net", "the net commands", intro, "NET"))
    for e in (net or {"kids": []})["kids"]:
        word = e["name"].lower()
        with open(os.path.join(outdir, "net-%s.1" % word), "w") as f:
            f.write(page("net-" + word, "NET " + e["name"], e, "NET " + e["name"]))


if __name__ == "__main__":
    main()
