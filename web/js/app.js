// The console: log-in, the session over one connection, and the pages.

import { Connection } from './connection.js';
import { Directory } from './directory.js';
import { renderEndpointsPage } from './endpoints-page.js';
import { renderGroupsPage } from './groups-page.js';
import { LANGUAGES, language, setLanguage, t } from './i18n.js';
import { md5Text } from './md5.js';

const $ = (id) => document.getElementById(id);

const connection = new Connection();
const directory = new Directory();
const drafts = new Map();
// The logged-in manager: {userName, digest, role}. The digest, never the
// password, is kept in memory to log in again after a lost connection.
let session = null;
let page = 'endpoints';
let reconnectDelay = 1000;

function showNotice(text, kind = 'error') {
  const notice = $('notice');
  notice.textContent = text;
  notice.className = kind;
  notice.hidden = !text;
}

function translateStatic() {
  document.documentElement.lang = language();
  document.title = t('title');
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = t(element.dataset.text);
  }
  for (const element of document.querySelectorAll('[data-placeholder]')) {
    element.placeholder = t(element.dataset.placeholder);
  }
}

function render() {
  translateStatic();
  $('login').hidden = session !== null;
  $('workspace').hidden = session === null;
  $('session').hidden = session === null;
  if (!session) {
    return;
  }
  $('user').textContent = session.userName;
  const role = session.role === 'admin' ? t('roleAdmin') : session.role;
  $('role').textContent = t('role', { role });
  for (const button of document.querySelectorAll('nav button')) {
    button.classList.toggle('current', button.dataset.page === page);
  }
  const content =
    page === 'groups'
      ? renderGroupsPage(directory, groupActions, drafts)
      : renderEndpointsPage(directory, endpointActions);
  $('page').replaceChildren(content);
}

function refresh() {
  connection.send('query-endpoints', null);
  connection.send('query-groups', null);
}

// Commands without a reply are followed by the listings, which the server
// sends only after the change is stored.
const endpointActions = {
  remove(devId) {
    connection.send('remove-endpoints', { endpoints: [devId] });
    refresh();
  },
};

function newGroupId() {
  const bytes = crypto.getRandomValues(new Uint8Array(4));
  return 'g-' + Date.now().toString(36) + Array.from(bytes, (x) => x.toString(16).padStart(2, '0')).join('');
}

const groupActions = {
  add(groupName) {
    connection.send('add-group', { groupId: newGroupId(), groupName });
    connection.send('query-groups', null);
  },
  rename(groupId, groupName) {
    connection.send('update-group', { groupId, groupName });
    connection.send('query-groups', null);
  },
  remove(groupId) {
    connection.send('del-group', { groupId });
    connection.send('query-groups', null);
  },
  setMember(groupId, devId, isMember) {
    connection.send(isMember ? 'add-member-to-group' : 'del-member-from-group', {
      groupId,
      endpoints: [devId],
    });
    connection.send('query-groups', null);
  },
};

async function logIn(userName, digest) {
  try {
    if (!connection.isOpen) {
      await connection.open();
    }
    connection.send('manager-login', { userName, password: digest });
    return true;
  } catch {
    return false;
  }
}

// The log-in that waits for "response-manager-login".
let pendingLogin = null;

connection.on('response-manager-login', (msg) => {
  const attempt = pendingLogin;
  pendingLogin = null;
  if (!attempt) {
    return;
  }
  if (msg?.err === 0) {
    session = { userName: attempt.userName, digest: attempt.digest, role: msg.role ?? '' };
    reconnectDelay = 1000;
    showNotice('');
    refresh();
  } else {
    session = null;
    directory.clear();
    showNotice(t(msg?.err === 2 ? 'wrongPassword' : 'noAccount'));
    connection.close();
  }
  render();
});

connection.on('response-query-endpoints', (msg) => {
  directory.setEndpoints(msg?.endpoints);
  render();
});

connection.on('response-query-groups', (msg) => {
  directory.setGroups(msg?.groups);
  render();
});

connection.on('notify-connected', (msg) => {
  directory.connected(msg.devId, msg.devName);
  render();
});

connection.on('notify-disconnected', (_msg, frame) => {
  if (directory.disconnected(frame.src)) {
    render();
  }
});

connection.on('response-refused', (msg) => {
  showNotice(t('refused', { cmd: msg?.cmd ?? '', reason: msg?.reason ?? '' }));
  refresh();
});

// A lost connection is opened again with a growing delay, and the manager
// logged in again; a failed attempt ends in another onClose.
connection.onClose = () => {
  if (!session) {
    return;
  }
  showNotice(t('reconnecting'), 'warning');
  setTimeout(() => {
    if (session && !connection.isOpen) {
      pendingLogin = { userName: session.userName, digest: session.digest };
      logIn(session.userName, session.digest);
    }
  }, reconnectDelay);
  reconnectDelay = Math.min(reconnectDelay * 2, 10000);
};

$('login').addEventListener('submit', async (event) => {
  event.preventDefault();
  const userName = $('login-user').value.trim();
  const digest = md5Text($('login-password').value);
  $('login-password').value = '';
  showNotice('');
  pendingLogin = { userName, digest };
  if (!(await logIn(userName, digest))) {
    pendingLogin = null;
    showNotice(t('unreachable'));
  }
});

$('logout').addEventListener('click', () => {
  connection.send('manager-logout', null);
  connection.close();
  session = null;
  directory.clear();
  drafts.clear();
  showNotice('');
  render();
});

for (const button of document.querySelectorAll('nav button')) {
  button.addEventListener('click', () => {
    page = button.dataset.page;
    showNotice('');
    render();
  });
}

const languageSelect = $('language');
languageSelect.replaceChildren(
  ...LANGUAGES.map(([code, label]) => new Option(label, code, false, code === language())),
);
languageSelect.addEventListener('change', () => {
  setLanguage(languageSelect.value);
  render();
});

render();
