#!/usr/bin/env python3
"""Writes the offline demo forms site into a folder.

usage: make-site.py ROOT PORT

ROOT becomes the site's document root: a GBK forms page at sipo2008/bgxz/index.html, a small
placeholder document for each form beside it, a home page, a style sheet, and
demo-manifest.tsv, which names each form's expected file and where the site keeps it, in
page order:

    发明专利请求书(20100115).doc<TAB>sipo2008/bgxz/fmqqs.doc

PORT goes into the one link written as a full http://127.0.0.1:PORT/ address, so the site
must be served on that port. Everything here is made up: the office, the texts, the forms.
"""

import sys
from pathlib import Path

FORMS_DIR = "sipo2008/bgxz"

# (date as the page writes it, document name, title, how the page links it). Every document
# sits beside the forms page: the downloader resolves a relative link against its previous
# request (the page for the first form, the previous form after that), and that is this
# folder whichever link came before. "path" links start at the site root; "full" links are
# complete http:// addresses.
FORMS = [
    ("10-01-15", "fmqqs.doc", "发明专利请求书", "relative"),
    ("10-01-15", "qlyqs.doc", "权利要求书", "relative"),
    ("10-01-15", "sms.doc", "说明书", "relative"),
    ("10-01-15", "smsft.doc", "说明书附图", "relative"),
    ("09-12-01", "smszy.doc", "说明书摘要", "path"),
    ("09-12-01", "zyft.doc", "摘要附图", "relative"),
    ("10-03-08", "syxxqqs.doc", "实用新型专利请求书", "relative"),
    ("10-03-08", "wgsjqqs.doc", "外观设计专利请求书", "relative"),
    ("10-03-08", "wgtp.doc", "外观设计图片或照片", "full"),
    ("08-06-20", "yjcss.doc", "意见陈述书", "relative"),
    ("08-06-20", "bzs.doc", "补正书", "relative"),
    ("09-07-01", "fyjhqqs.doc", "费用减缓请求书", "relative"),
    ("09-07-01", "dlwts.doc", "专利代理委托书", "relative"),
    ("08-11-11", "zlxmbg.doc", "著录项目变更申报书", "relative"),
]

OFFICE = "示例专利局"

STYLE = """\
body { margin: 0; font: 12px "SimSun", "Noto Sans CJK SC", sans-serif; color: #333; background: #eef2f6; }
a { color: #1d4f91; text-decoration: none; }
a:hover { text-decoration: underline; }
.top { background: #1d4f91; color: #fff; padding: 18px 30px; }
.top .name { font-size: 26px; font-weight: bold; letter-spacing: 4px; }
.top .sub { font-size: 12px; margin-top: 4px; color: #cfdcee; }
.nav { background: #2f6bb8; padding: 0 30px; }
.nav a { display: inline-block; color: #fff; padding: 8px 14px; }
.nav a.on { background: #174177; }
.wrap { width: 900px; margin: 12px auto; background: #fff; padding: 10px 20px 20px; }
.side { float: left; width: 180px; }
.side h3, .main h3 { font-size: 14px; border-bottom: 2px solid #2f6bb8; padding-bottom: 4px; }
.side li, .main li { list-style: none; line-height: 26px; border-bottom: 1px dashed #ccc; }
.main { margin-left: 210px; }
.main ul, .side ul { padding: 0; margin: 0; }
.time2 { float: right; color: #888; }
.clear { clear: both; }
.pos { color: #888; margin-bottom: 8px; }
.page { text-align: center; color: #888; margin-top: 10px; }
.foot { text-align: center; color: #777; padding: 16px; line-height: 20px; }
"""

NAV = [
    ("/", "首页"),
    ("#", "机构概况"),
    ("#", "政务公开"),
    ("#", "专利申请"),
    ("/sipo2008/bgxz/", "表格下载"),
    ("#", "政策法规"),
    ("#", "联系我们"),
]


def link_for(kind, name, port):
    if kind == "relative":
        return name
    if kind == "path":
        return f"/{FORMS_DIR}/{name}"
    if kind == "full":
        return f"http://127.0.0.1:{port}/{FORMS_DIR}/{name}"
    raise ValueError(kind)


def file_name(date, title):
    # The downloader's naming: title, then "20" and the page date without its dashes.
    return f"{title}(20{date.replace('-', '')}).doc"


def page(title, current, body):
    nav = "\n".join(
        f'<a href="{href}"{" class=on" if text == current else ""}>{text}</a>' for href, text in NAV
    )
    return f"""\
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">
<html>
<head>
<meta http-equiv="Content-Type" content="text/html; charset=gb2312">
<title>{title} - {OFFICE}</title>
<link href="/sipo2008/css/style.css" rel="stylesheet" type="text/css">
</head>
<body>
<div class="top"><div class="name">{OFFICE}</div><div class="sub">离线演示站点 所有内容均为虚构</div></div>
<div class="nav">
{nav}
</div>
{body}
<div class="foot">版权所有 {OFFICE} 地址：示例市示例路1号 邮编：100000<br>本站为离线演示站点，仅供软件演示与测试使用</div>
</body>
</html>
""".replace("\n", "\r\n")


def forms_page(port):
    entries = "\n".join(
        f'<li><span class="time2">{date}</span><a href="{link_for(kind, name, port)}" '
        f'target="_blank" class=a01>{title}</a></li>'
        for date, name, title, kind in FORMS
    )
    body = f"""\
<div class="wrap">
<div class="side">
<h3>专利申请</h3>
<ul>
<li><a href="#">申请须知</a></li>
<li><a href="#">收费标准</a></li>
<li><a href="/sipo2008/bgxz/" class=on>表格下载</a></li>
<li><a href="#">常见问题</a></li>
</ul>
</div>
<div class="main">
<div class="pos">当前位置：<a href="/">首页</a> &gt; 表格下载</div>
<h3>专利申请表格下载</h3>
<div class="more3 a07"></div>
<ul>
{entries}
</ul>
<div class="clear"></div>
<div class="page">共 {len(FORMS)} 条记录 第 1 页 共 1 页</div>
</div>
<div class="clear"></div>
</div>"""
    return page("表格下载", "表格下载", body)


def home_page():
    body = """\
<div class="wrap">
<h3>通知公告</h3>
<ul>
<li><a href="/sipo2008/bgxz/">专利申请表格已更新，请在表格下载栏目下载使用</a></li>
<li><a href="#">关于本站的说明：本站为离线演示站点</a></li>
</ul>
</div>"""
    return page("首页", "首页", body)


def rtf_text(text):
    # RTF is ASCII: everything else goes out as \uN? (N a signed 16-bit value).
    out = []
    for ch in text:
        code = ord(ch)
        if ch in "\\{}":
            out.append("\\" + ch)
        elif code < 128:
            out.append(ch)
        else:
            out.append(f"\\u{code - 65536 if code > 32767 else code}?")
    return "".join(out)


def document(number, date, title):
    # A Word-readable placeholder: RTF, which word processors open whatever the extension.
    lines = [
        (32, f"{OFFICE}"),
        (44, title),
        (24, f"表格编号：DEMO-{number:03d}    发布日期：20{date}"),
        (24, "本文件由离线演示站点生成，仅作占位之用，不是正式表格。"),
    ]
    paragraphs = "".join(f"\\pard\\qc\\fs{size} {rtf_text(text)}\\par\r\n" for size, text in lines)
    return (
        "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\r\n"
        + paragraphs
        + "}\r\n"
    ).encode("ascii")


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main(argv):
    if len(argv) != 3 or not argv[2].isdigit() or not 0 < int(argv[2]) < 65536:
        print("usage: make-site.py ROOT PORT", file=sys.stderr)
        return 2
    root, port = Path(argv[1]), int(argv[2])

    names = [file_name(date, title) for date, _, title, _ in FORMS]
    assert len(set(names)) == len(names), "two forms would share a file name"
    assert any(title == "权利要求书" for _, _, title, _ in FORMS), "no claims form: no listing"

    write(root / "index.html", home_page().encode("gbk"))
    write(root / "sipo2008/css/style.css", STYLE.encode("ascii"))
    write(root / FORMS_DIR / "index.html", forms_page(port).encode("gbk"))
    manifest = []
    for number, ((date, name, title, _), target) in enumerate(zip(FORMS, names), 1):
        write(root / FORMS_DIR / name, document(number, date, title))
        manifest.append(f"{target}\t{FORMS_DIR}/{name}\n")
    write(root / "demo-manifest.tsv", "".join(manifest).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
