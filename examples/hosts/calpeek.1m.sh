#!/bin/sh
# <xbar.title>calpeek</xbar.title>
# <xbar.desc>The next meeting in the menu bar, and a click to join it.</xbar.desc>
# <xbar.dependencies>calpeek,jq</xbar.dependencies>
# <swiftbar.hideAbout>true</swiftbar.hideAbout>
# <swiftbar.hideRunInTerminal>true</swiftbar.hideRunInTerminal>
#
# The next meeting in the macOS menu bar with SwiftBar or xbar: "in 12 min:
# Stand-up", "now: Stand-up (ends 09:45)". The menu lists the coming events;
# a click on one with a Meet, Zoom or Teams link opens it.
#
# Copy this file into the plugin folder and make it executable. The 1m in its
# name is how often it runs. It needs calpeek and jq (part of macOS 15; before
# that, brew install jq). CALPEEK is calpeek's path if it is not on PATH.
#
# macOS gives calendar access to the application that runs calpeek, here
# SwiftBar or xbar: "Ask for calendar access" in the menu asks on its behalf,
# and it is listed under that name in System Settings › Privacy & Security ›
# Calendars. The README's "Calendar access" section has the details.
set -u

# The menu bar apps start plugins with a short PATH; Homebrew is not on it.
PATH="$PATH:/opt/homebrew/bin:/usr/local/bin"
export PATH
calpeek=${CALPEEK:-calpeek}

if ! command -v jq >/dev/null 2>&1; then
  echo 'calendar: install jq | emojize=false symbolize=false'
  echo '---'
  echo 'This plugin reads what calpeek replies with jq: part of macOS 15, before that brew install jq | emojize=false symbolize=false'
  exit 0
fi

# shellcheck disable=SC2016 # the $ names are jq's
program='
# Seconds since 1970 of a time as calpeek writes it (UTC, 2024-06-04T07:30:00Z),
# worked out by hand: fromdateiso8601 of jq 1.6 is an hour off in summer time.
def epoch:
  (.[0:4] | tonumber) as $y | (.[5:7] | tonumber) as $m
  | (if $m > 2 then $y else $y - 1 end) as $y
  | (if $m > 2 then $m - 3 else $m + 9 end) as $m
  | ($y * 365 + ($y / 4 | floor) - ($y / 100 | floor) + ($y / 400 | floor)
     + ((153 * $m + 2) / 5 | floor) + (.[8:10] | tonumber) - 719469) * 86400
    + (.[11:13] | tonumber) * 3600 + (.[14:16] | tonumber) * 60 + (.[17:19] | tonumber);
def hm: strflocaltime("%H:%M");
def day: strflocaltime("%Y-%m-%d");
# Each line is "text | parameters": a | in the text would start the
# parameters, and a line break of any kind (SwiftBar splits on U+2028, U+2029
# and U+0085 too) a new item; bidirectional controls would turn what follows
# around.
def plain:
  gsub("[[:cntrl:]\u0080-\u009f\u2028\u2029]"; " ")
  | gsub("[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]"; "")
  | gsub("\\|"; "¦");
def title: (.title // "" | plain) as $t | if $t == "" then "(no title)" else $t end;
# Without these, :name: in a title would turn into an emoji or a symbol.
def item($text; $params):
  "\($text) | " + ([$params, "emojize=false symbolize=false"] | map(select(. != "")) | join(" "));
def item($text): item($text; "");
# The link goes in a quoted parameter, percent-encoded where it holds what
# would end the value early: a backslash would escape the closing quote.
def href:
  "href=\"\(.link | gsub("\\|"; "%7C") | gsub("\\\\"; "%5C") | gsub("\""; "%22")
  | gsub("[[:cntrl:]\u0080-\u009f\u2028\u2029 ]"; ""))\"";

def headline($now):
  if .s <= $now then "now: \(title) (ends \(.e | hm))"
  else ((.s - $now) / 60 | ceil) as $min
  | if $min <= 60 then "in \($min) min: \(title)"
    elif (.s | day) == ($now | day) then "at \(.s | hm): \(title)"
    else "tomorrow \(.s | hm): \(title)" end
  end;
def row($now):
  (if .s > $now and (.s | day) != ($now | day) then "tomorrow " else "" end)
  + "\(.s | hm)–\(.e | hm)  \(title)  (\(.calendar | plain))";

def settings:
  "href=x-apple.systempreferences:com.apple.preference.security?Privacy_Calendars";
def hint:
  if .status == "notDetermined" then
    item("calendar: run calpeek request"), "---",
    item("Ask for calendar access"; "bash=\"\($calpeek)\" param1=request terminal=false refresh=true")
  elif .status == "denied" then
    item("calendar: access denied"), "---", item("Open the Calendars privacy settings"; settings)
  elif .status == "writeOnly" then
    item("calendar: needs full access"), "---", item("Open the Calendars privacy settings"; settings)
  elif .status == "restricted" then
    item("calendar: access restricted"), "---", item("Calendar access is blocked by a policy of this Mac")
  else
    item("calendar: status \(.status | plain)")
  end;

(try (input | fromjson) catch null) as $reply
| (now | floor) as $now
| ($soon | tonumber? // 5) as $soon
| if ($reply | type) != "object" or ($reply.status | type) != "string" then
    item("calendar: no reply from calpeek"), "---",
    item("Is calpeek installed? Set CALPEEK in this plugin to its path.")
  elif $reply.status != "authorized" then
    $reply | hint
  else
    [$reply.events[]? | .s = (.start | epoch) | .e = (.end | epoch) | select(.e > $now)]
    as $events
    # A meeting about to start matters more than the one still running.
    | (first($events[] | select(.s > $now and .s - $now <= $soon * 60)) // $events[0])
    as $next
    | if $next == null then
        "📅", "---", item("No meetings in the next 24 hours")
      else
        item($next | headline($now); "length=40"),
        "---",
        ($next | select(.link) | item("Join \(title)"; href)),
        ($events[:20][] | item(row($now); if .link then href else "" end))
      end
  end
'

"$calpeek" events 24 2>/dev/null |
  jq -Rrn --arg soon "${CALPEEK_SOON:-5}" --arg calpeek "$(command -v "$calpeek")" "$program"
