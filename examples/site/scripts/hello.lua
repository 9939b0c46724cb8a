-- A script page: the script writes the whole response itself.
-- Try /scripts/hello.lua?name=Ada or POST a form field "name" to it.
include("lib/layout.lua")      -- looked up in this page's folder: /scripts/lib/layout.lua

local name = param("name")     -- POST body first, then the URL query; "" when absent
if name == "" then name = "world" end

set_header("Content-Type", "text/html; charset=utf-8")   -- headers go before the first output
page_start("Hello from a script")
print("<h1>Hello, ", escape_html(name), "!</h1>")

local r = get_request()
print("<h2>Request</h2><table>")
for _, key in ipairs({"method", "path", "query", "remote_addr", "host"}) do
  print("<tr><th>", key, "</th><td>", escape_html(r[key]), "</td></tr>")
end
print("</table>")

print("<h2>Query parameters</h2><ul>")
for k, v in pairs(r.query_params) do
  print("<li>", escape_html(k), " = ", escape_html(v), "</li>")
end
print("</ul>")

local f = get_folium()
print("<p>Script ", f.script_path, " in folder ", f.script_dir, "; folium: '", f.id, "'</p>")
print("<p>Numbers print in their shortest form: ", 0.1, ", ", 10 / 2, ", ", 2 ^ 70, "</p>")
print('<form method="post"><input name="name" placeholder="your name"> <button>Send</button></form>')
print('<p><a href="', make_url("/scripts/page.lsp"), '">The same as a server page</a></p>')
page_end()
