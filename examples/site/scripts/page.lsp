<!DOCTYPE html>
<?lua include("lib/layout.lua") ?>
<html>
<head><meta charset="utf-8"><title>A server page</title></head>
<body>
<h1>A server page</h1>
<p>Text outside the blocks is sent as it is; each block's printed output takes its place.</p>
<?lua
  local name = param("name")
  visits = tonumber(read_file("scripts/visits.txt") or "0") + 1   -- a global: later blocks see it
  write_file("scripts/visits.txt", visits)
  print("<p>Hello, ", name ~= "" and escape_html(name) or "stranger", ".</p>")
?>
<p>This page was shown <?lua print(visits) ?> times.</p>
<ul>
<?lua
  local r = get_request()
  print("<li>method: ", r.method, "</li>")
  print("<li>path: ", escape_html(r.path), "</li>")
  print("<li>query: ", escape_html(r.query), "</li>")
?>
</ul>
<p>A block that fails becomes an HTML comment (view the page source):</p>
<?lua error("this block fails on purpose") ?>
<p><a href="hello.lua?name=Lua">Back to the script page</a></p>
</body>
</html>
