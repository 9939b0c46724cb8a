<?lua
-- Rows from a Firebird database. Needs the server started with -firebird and a database that the
-- Firebird server can reach; make one once with:
--   echo "create database 'localhost:/var/lib/firebird/3.0/data/brevant-demo.fdb' user 'SYSDBA' password 'quillwork';" | isql-fb -q
-- The page makes its table on the first visit and shows what is in it.
DATABASE = "var/lib/firebird/3.0/data/brevant-demo.fdb"

function html(text)
  return (tostring(text):gsub("[&<>\"']", {
    ["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;", ["'"] = "&#39;",
  }))
end

-- Sets up the demo table once; returns nil or an error text.
function prepare_table(db)
  local found, err = fb_query(db, "SELECT COUNT(*) AS n FROM rdb$relations WHERE rdb$relation_name = 'PRODUCTS'")
  if not found then return err end
  if found[1].N > 0 then return nil end
  local ok, failure = fb_exec(db, [[
    CREATE TABLE products (
      id        INTEGER NOT NULL PRIMARY KEY,
      name      VARCHAR(60) NOT NULL,
      price     NUMERIC(9,2),
      available BOOLEAN,
      added     TIMESTAMP DEFAULT CURRENT_TIMESTAMP
    )]])
  if not ok then return failure end
  for _, values in ipairs({ "1, 'Quaderno a righe', 2.50, true", "2, 'Penna stilografica', 24.90, true",
                            "3, 'Inchiostro blu', 6.00, false" }) do
    ok, failure = fb_exec(db, "INSERT INTO products (id, name, price, available) VALUES (" .. values .. ")")
    if not ok then return failure end
  end
  return nil
end
?><!DOCTYPE html>
<html lang="it">
<head>
<meta charset="utf-8">
<title>Prodotti (Firebird)</title>
<style>
  body { font-family: sans-serif; max-width: 44em; margin: 2em auto; }
  table { border-collapse: collapse; width: 100%; }
  th, td { border-bottom: 1px solid #ddd; padding: .3em .5em; text-align: left; }
  .error { background: #fee; padding: .5em; }
</style>
</head>
<body>
<h1>Prodotti</h1>
<?lua
if not fb_open then
  print('<p class="error">Firebird non è attivo: avvia il server con -firebird.</p>')
else
  local db, err = fb_open(DATABASE)
  if not db then
    print('<p class="error">' .. html(err) .. '</p>')
    print('<p>Controlla che il server Firebird sia avviato e che il database ' .. html(DATABASE) .. ' esista.</p>')
  else
    local failure = prepare_table(db)
    local rows
    if not failure then
      rows, failure = fb_query(db, "SELECT id, name, price, available, added FROM products ORDER BY id")
    end
    if failure then
      print('<p class="error">Errore: ' .. html(failure) .. '</p>')
    else
      print("<table><tr><th>#</th><th>Nome</th><th>Prezzo</th><th>Disponibile</th><th>Aggiunto</th></tr>")
      for _, row in ipairs(rows) do
        print("<tr><td>" .. html(row.ID) .. "</td><td>" .. html(row.NAME) .. "</td><td>" ..
              (row.PRICE and string.format("%.2f", tonumber(row.PRICE)) or "") .. "</td><td>" .. (row.AVAILABLE == "true" and "sì" or "no") ..
              "</td><td>" .. html(row.ADDED or "") .. "</td></tr>")
      end
      print("</table>")
      print("<p>" .. #rows .. " prodotti.</p>")
    end
    fb_close(db)
  end
end
?>
</body>
</html>
