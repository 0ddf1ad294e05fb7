'use strict';

// Shared by the panels' pages, loaded before each page's app.js. Texts are set
// with textContent only: nothing from the server becomes markup.

// The login page brings the user back to this panel; its path on the site is
// the folder of the page, whatever prefix the front door gives it.
const LOGIN = '/auth/?next=' + encodeURIComponent(new URL('.', window.location.href).pathname);

const $ = (id) => document.getElementById(id);

// ApiError carries the server's JSON answer beside its message.
class ApiError extends Error {
  constructor(message, body) {
    super(message);
    this.body = body;
  }
}

// api fetches a JSON answer of the panel; without a session it goes to the login.
async function api(path, options) {
  const response = await fetch(path, Object.assign({ credentials: 'same-origin' }, options));
  if (response.status === 401) {
    window.location.href = LOGIN;
    throw new ApiError('Требуется вход.', {});
  }
  const body = await response.json().catch(() => ({}));
  if (!response.ok) throw new ApiError(body.error || ('Ошибка ' + response.status), body);
  return body;
}

// cell is a table cell holding a text or an element.
function cell(content, className) {
  const td = document.createElement('td');
  if (content instanceof Node) td.append(content);
  else td.textContent = content;
  if (className) td.className = className;
  return td;
}

// renderNav fills the element navId with the links to the node's panels, the
// panel self marked as the current one; without links the element is hidden.
function renderNav(navId, self, links) {
  const nav = $(navId);
  nav.replaceChildren();
  for (const link of links) {
    if (!/^https:\/\//.test(link.url)) continue;
    const a = document.createElement('a');
    a.href = link.url;
    a.textContent = link.title || link.id;
    if (link.id === self) a.className = 'current';
    nav.append(a);
  }
  nav.hidden = nav.childElementCount === 0;
}
