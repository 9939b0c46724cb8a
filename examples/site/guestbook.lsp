<?lua
-- A small guest book: the entries live in the table guestbook of data.db in the base directory.
-- The table is made on the first visit; a POST of the form below adds an entry.
function html(text)
  return (tostring(text):gsub("[&<>\"']", {
    ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;",
  }))
end

-- Scripts pass complete SQL texts, so every text from the visitor goes through this quoting.
function sql_text(text)
  return "'" .. (text:gsub("'", "''")) .. "'"
end

local ok, err = sqlite_exec([[
  CREATE TABLE IF NOT EXISTS guestbook (
    id      INTEGER PRIMARY KEY,
    name    TEXT NOT NULL,
    message TEXT NOT NULL,
    created DATETIME DEFAULT CURRENT_TIMESTAMP
  )]])
notice = ok and "" or ("Database non disponibile: " .. err)

if get_request().method == "POST" and ok then
  local name, message = param("name"), param("message")
  if name == "" or message == "" then
    notice = "Scrivi un nome e un messaggio."
  else
    local added, failure = sqlite_exec("INSERT INTO guestbook (name, message) VALUES (" ..
      sql_text(name:sub(1, 80)) .. ", " .. sql_text(message:sub(1, 2000)) .. ")")
    notice = added and ("Grazie, " .. name .. "! Messaggio n. " .. added.last_id .. " salvato.")
                   or ("Errore: " .. failure)
  end
end
?><!DOCTYPE html>
<html lang="it">
<head>
<meta charset="utf-8">
<title>Libro degli ospiti</title>
<style>
  body { font-family: sans-serif; max-width: 40em; margin: 2em auto; }
  .entry { border-bottom: 1px solid #ddd; padding: .5em 0; }
  .when { color: #777; font-size: .85em; }
  .notice { background: #ffe; padding: .5em; }
</style>
</head>
<body>
<h1>Libro degli ospiti</h1>
<?lua if notice ~= "" then print('<p class="notice">' .. html(notice) .. '</p>') end ?>
<form method="post" action="guestbook.lsp">
  <p><label>Nome <input name="name" maxlength="80" required></label></p>
  <p><label>Messaggio<br><textarea name="message" rows="3" cols="50" required></textarea></label></p>
  <p><button type="submit">Firma</button></p>
</form>
<?lua
local rows, err = sqlite_query("SELECT id, name, message, created FROM guestbook ORDER BY id DESC LIMIT 50")
if not rows then
  print("<p>Errore: " .. html(err) .. "</p>")
elseif #rows == 0 then
  print("<p>Nessun messaggio ancora: sii il primo!</p>")
else
  for _, row in ipairs(rows) do
    print('<div class="entry"><strong>' .. html(row.name) .. '</strong> <span class="when">' ..
          html(row.created or "") .. '</span><br>' .. html(row.message) .. '</div>')
  end
end
?>
</body>
</html>
