-- Shared helpers, run with include() by the pages of this folder. Globals defined here stay
-- defined for the including page; locals end with this file.
function escape_html(text)
  return (tostring(text):gsub("[&<>\"]", {["&"] = "&amp;", ["<"] = "&lt;", [">"] = "&gt;", ['"'] = "&quot;"}))
end

function page_start(title)
  print("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>", escape_html(title), "</title></head><body>")
end

function page_end()
  print("</body></html>")
end
