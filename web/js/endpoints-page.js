// The endpoints page: every endpoint the manager may see, online or not,
// with its groups; an endpoint can be removed.

import { h } from './dom.js';
import { t } from './i18n.js';

// actions.remove(devId) asks the server to forget an endpoint.
export function renderEndpointsPage(directory, actions) {
  const endpoints = directory.sortedEndpoints();
  if (endpoints.length === 0) {
    return h('p', { class: 'empty', id: 'no-endpoints' }, t('noEndpoints'));
  }
  const online = endpoints.filter((e) => e.online).length;
  const rows = endpoints.map((e) =>
    h(
      'tr',
      { 'data-dev-id': e.devId, class: e.online ? 'online' : 'offline' },
      h('td', { 'data-label': t('name'), class: 'name' }, e.devName),
      h('td', { 'data-label': t('id'), class: 'id' }, e.devId),
      h(
        'td',
        { 'data-label': t('state'), class: 'state' },
        h('span', { class: 'dot' }),
        t(e.online ? 'online' : 'offline'),
      ),
      h('td', { 'data-label': t('groups'), class: 'groups' }, directory.groupNamesOf(e.devId).join(', ')),
      h(
        'td',
        { class: 'actions' },
        h(
          'button',
          {
            class: 'danger remove',
            onclick: () => {
              if (confirm(t('confirmRemove', { name: e.devName || e.devId }))) {
                actions.remove(e.devId);
              }
            },
          },
          t('remove'),
        ),
      ),
    ),
  );
  return h(
    'div',
    {},
    h('p', { class: 'summary' }, t('onlineCount', { online, total: endpoints.length })),
    h(
      'table',
      { id: 'endpoints', class: 'cards' },
      h(
        'thead',
        {},
        h('tr', {}, ...['name', 'id', 'state', 'groups', 'actions'].map((k) => h('th', {}, t(k)))),
      ),
      h('tbody', {}, rows),
    ),
  );
}
