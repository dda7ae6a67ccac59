// Aedes, a broker that speaks MQTT 3.1.1 only, on a loopback port: node aedes_broker.mjs <folder
// where aedes is installed> <port>. Prints "ready" once it listens; ends with its input.
import net from 'node:net'
import path from 'node:path'
import { pathToFileURL } from 'node:url'

const [folder, port] = process.argv.slice(2)
const entry = path.join(folder, 'node_modules', 'aedes', 'aedes.js')
const { Aedes } = await import(pathToFileURL(entry).href)
const broker = await Aedes.createBroker()
const server = net.createServer(broker.handle)
server.listen(Number(port), '127.0.0.1', () => console.log('ready'))
process.stdin.on('end', () => process.exit(0))
process.stdin.resume()
